#pragma once

#include <functional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include "async/Spawn.h"
#include "async/Task.h"

namespace ui::shell {

// What the PIN prompt asks of the application state.
struct UnlockActions {
  // Checks the PIN and leaves the kiosk; true when it was left.
  std::function<async::Task<bool>(std::string pin)> unlock;
  // Whether PINs are refused unchecked now after too many wrong ones.
  std::function<bool()> blocked;
};

// The PIN prompt of the unlock panel: title, explanation, the PIN field and the button. After a
// refused PIN it says why and empties the field. Main thread only.
class UnlockView : public Gtk::Box {
 public:
  explicit UnlockView(UnlockActions actions);

  Gtk::Entry& pinField() { return pin_; }
  // The error line; empty while there is none.
  std::string message() const { return error_.get_text(); }
  // Sends the field's PIN, as the button and the Enter key do.
  void submit();

 private:
  async::Task<void> attempt(std::string pin);

  UnlockActions actions_;
  Gtk::Label title_;
  Gtk::Label explanation_;
  Gtk::Entry pin_;
  Gtk::Label error_;
  Gtk::Button open_;
  bool checking_ = false;
  async::ScopedTask task_;
};

}  // namespace ui::shell
