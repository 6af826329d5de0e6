#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/NoticeBar.h"
#include "ui/shell/Pages.h"

namespace ui::shell {

// The whole content of the management window, at least 1040 × 680 on the background colour:
// the application's error notice (red, closable) across the top while there is one, and
// below it nothing while the session is being checked, the setup wizard before setup is done,
// else the main view. Follows the state and rebuilds at most once per turn of the main loop;
// the content is made afresh only when it changes kind. Main thread only.
class RootView : public Gtk::Box {
 public:
  static constexpr int kMinWidth = 1040;
  static constexpr int kMinHeight = 680;

  explicit RootView(app::AppState& state);

  // What is shown now (tests).
  RootContent content() const { return shown_.value_or(RootContent::empty); }
  Gtk::Widget* page() { return content_.get(); }
  kit::NoticeBar* notice() { return notice_.get(); }

 private:
  void rebuild();

  app::AppState& state_;
  std::unique_ptr<kit::NoticeBar> notice_;
  std::optional<std::string> noticeText_;
  std::unique_ptr<Gtk::Widget> content_;
  std::optional<RootContent> shown_;
  kit::Rebuild rebuild_;
};

// The PIN prompt of the unlock panel on the state's unlock.
std::unique_ptr<Gtk::Widget> makeUnlockView(app::AppState& state);

}  // namespace ui::shell
