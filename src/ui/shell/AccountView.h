#pragma once

#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/AppState.h"
#include "async/Timer.h"
#include "ui/kit/AppButton.h"

namespace ui::shell {

// The signed-in account: its name, the attached displays with the screen each one plays (and,
// for a free display, the account's free screens to assign), and the account's screens.
// Rebuilt from the state whenever what it shows changes. Main thread only.
class AccountView : public Gtk::Box {
 public:
  explicit AccountView(app::AppState& state);

  // Assigns the account screen `id` to the display `displayKey` (what the button does).
  void assign(const std::string& id, const std::string& displayKey);

 private:
  void rebuild();
  Gtk::Widget& displayRow(const core::DisplayInfo& display);
  Gtk::Widget& screenRow(const server::RemoteDevice& device);

  app::AppState& state_;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label account_;
  kit::AppButton signOut_{"Abmelden", kit::AppButton::Kind::secondary, true};
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 8};
  std::vector<async::Subscription> subscriptions_;
  async::WorkItem rebuildSoon_;
};

}  // namespace ui::shell
