#pragma once

#include <array>
#include <memory>
#include <optional>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/NoticeBar.h"
#include "ui/shell/Pages.h"

namespace ui::shell {

// The management window after setup: a 92 px sidebar with the logo mark and the three routes,
// a hairline, and the content column with the session notice (while nobody is signed in) above
// the page of the selected route. A change of route builds the page afresh, so its input
// starts anew. Follows the state and rebuilds at most once per turn of the main loop. Main
// thread only.
class MainView : public Gtk::Box {
 public:
  static constexpr int kSidebarWidth = 92;
  static constexpr int kEntryHeight = 56;

  explicit MainView(app::AppState& state);

  // Parts (tests).
  Gtk::Widget* page() { return page_.get(); }
  kit::NoticeBar* sessionNotice() { return notice_.get(); }
  Gtk::Button& routeButton(app::AppState::Route route);
  Gtk::Widget& sidebar() { return sidebar_; }

 private:
  void rebuild();

  app::AppState& state_;
  Gtk::Box sidebar_{Gtk::ORIENTATION_VERTICAL, 6};
  kit::Hairline divider_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  std::array<Gtk::Button*, 3> routes_{};
  std::unique_ptr<kit::NoticeBar> notice_;
  std::optional<Glib::ustring> noticeText_;
  std::unique_ptr<Gtk::Widget> page_;
  std::optional<app::AppState::Route> shown_;
  kit::Rebuild rebuild_;
};

}  // namespace ui::shell
