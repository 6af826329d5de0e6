#pragma once

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "async/Published.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"
#include "ui/kit/StatusTag.h"

namespace ui::shell {

// The kiosk mode's explanation and the admin PIN: the status "Verwaltungs-PIN eingerichtet"
// with "Verwaltungs-PIN ändern" while one is stored, else the two secret entries with "PIN
// speichern", and the safety note. Starts from whether the state knows a stored PIN; a save
// goes through the state, so every view that shows the PIN follows. Has no switch for the
// kiosk itself. Self-contained, so the settings page and the setup wizard each make their own.
// Main thread only.
class KioskSettings : public Gtk::Box {
 public:
  explicit KioskSettings(app::AppState& state);

  // The save steps, as the button and Return in the confirmation do.
  void savePIN();
  // "Verwaltungs-PIN ändern".
  void change();

  // Parts and state (tests).
  kit::AppField& pinField() { return pin_; }
  kit::AppField& repeatField() { return repeat_; }
  kit::AppButton& saveButton() { return save_; }
  kit::AppButton& changeButton() { return change_; }
  Gtk::Widget& statusRow() { return statusRow_; }
  kit::StatusTag& statusTag() { return tag_; }
  Gtk::Widget& entryRow() { return entryRow_; }
  bool pinSet() const { return pinSet_; }
  bool changing() const { return changing_; }
  bool saving() const { return saving_; }
  std::optional<std::string> error() const { return error_; }

 private:
  void saved(bool stored);
  void update();

  app::AppState& state_;
  Gtk::Label explanation_;
  Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::StatusTag tag_;
  kit::AppButton change_;
  Gtk::Box entryBlock_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box entryRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::AppField pin_;
  kit::AppField repeat_;
  kit::AppButton save_;
  Gtk::Label errorLine_;
  Gtk::Label note_;

  bool pinSet_;
  bool changing_ = false;
  bool saving_ = false;
  std::optional<std::string> error_;
  kit::AliveToken<KioskSettings> alive_{this};
};

}  // namespace ui::shell
