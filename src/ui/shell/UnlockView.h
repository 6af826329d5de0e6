#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include "async/Spawn.h"
#include "async/Task.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"
#include "ui/kit/Headings.h"

namespace ui::shell {

// What the PIN prompt asks of the application state.
struct UnlockActions {
  // Checks the PIN and leaves the kiosk; true when it was left.
  std::function<async::Task<bool>(std::string pin)> unlock;
  // Whether PINs are refused unchecked now after too many wrong ones.
  std::function<bool()> blocked;
  // Starts an attempt as a task its owner keeps (the state's own tasks), so closing the panel
  // never cuts an unlock short; without it the view keeps the task itself.
  std::function<void(async::Task<void>)> run;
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
  static async::Task<void> attempt(std::function<async::Task<bool>(std::string)> unlock,
                                   std::string pin, kit::WeakView<UnlockView> view);
  void finished(bool unlocked);

  UnlockActions actions_;
  kit::PageTitle title_;
  Gtk::Label explanation_;
  kit::AppField pin_;
  Gtk::Label error_;
  kit::AppButton open_;
  bool checking_ = false;
  kit::AliveToken<UnlockView> alive_{this};
  async::ScopedTask task_;
};

}  // namespace ui::shell
