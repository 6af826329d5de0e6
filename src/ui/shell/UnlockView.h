#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include "async/Clock.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "async/Timer.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"

namespace ui::shell {

// What the PIN prompt asks of the application state.
struct UnlockActions {
  // Checks the PIN and leaves the kiosk; true when it was left.
  std::function<async::Task<bool>(std::string pin)> unlock;
  // How long PINs are still refused unchecked after too many wrong ones; none while they are
  // taken.
  std::function<std::optional<async::Duration>()> blockLeft;
  // Starts an attempt as a task its owner keeps (the state's own tasks), so closing the panel
  // never cuts an unlock short; without it the view keeps the task itself.
  std::function<void(async::Task<void>)> run;
  // "Abbrechen": closes the prompt without unlocking, as Escape does.
  std::function<void()> cancel;
};

// The PIN prompt of the unlock panel, exactly 360 wide: the logo, "Verwaltung entsperren", the
// hint, the PIN field, after a refused PIN the reason (a wrong PIN, or while PINs are blocked
// how long), "Verwaltung öffnen" and "Abbrechen". Every attempt empties the field; Return in an
// empty field is an attempt too. Main thread only.
class UnlockView : public Gtk::Box {
 public:
  static constexpr int kWidth = 360;
  // How often the message is chosen again while it shows (a block ends, or shortens).
  static constexpr auto kMessageRefresh = std::chrono::seconds(1);

  explicit UnlockView(UnlockActions actions);

  Gtk::Entry& pinField() { return pin_; }
  kit::AppButton& openButton() { return open_; }
  kit::AppButton& cancelButton() { return cancel_; }
  // The message line; empty while there is none.
  std::string message() const { return error_.get_text(); }
  // Sends the field's PIN, as the button and Return do.
  void submit();

 private:
  static async::Task<void> attempt(std::function<async::Task<bool>(std::string)> unlock,
                                   std::string pin, kit::WeakView<UnlockView> view);
  void finished(bool unlocked);
  void showMessage();
  void update();

  UnlockActions actions_;
  Gtk::Label title_;
  Gtk::Label hint_;
  kit::AppField pin_;
  Gtk::Label error_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::AppButton open_;
  kit::AppButton cancel_;
  bool checking_ = false;
  bool wrong_ = false;
  async::RepeatingTimer refresh_;
  kit::AliveToken<UnlockView> alive_{this};
  async::ScopedTask task_;
};

}  // namespace ui::shell
