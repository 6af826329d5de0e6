#pragma once

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "async/Timer.h"

namespace ui::shell {

// The main window's content: while the session is checked a short line, signed out (or with an
// expired session) the sign-in form, signed in the account with its screens and the displays.
// The page changes from the main loop after the sign-in state changed, so a view is never
// destroyed inside its own handler. Main thread only.
class RootView : public Gtk::Box {
 public:
  explicit RootView(app::AppState& state);

  // The page shown now (tests).
  Gtk::Widget* page() { return page_.get(); }

 private:
  void showPage();

  app::AppState& state_;
  std::unique_ptr<Gtk::Widget> page_;
  std::optional<app::AppState::Auth> shown_;
  async::Subscription auth_;
  async::WorkItem pageSoon_;
};

// The PIN prompt of the unlock panel on the state's unlock.
std::unique_ptr<Gtk::Widget> makeUnlockView(app::AppState& state);

}  // namespace ui::shell
