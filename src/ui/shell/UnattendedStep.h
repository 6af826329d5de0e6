#pragma once

#include <gtkmm/box.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppToggle.h"
#include "ui/kit/Panel.h"
#include "ui/shell/KioskSettings.h"

namespace ui::shell {

// The wizard's step "Kiosk-Modus": the autostart switch, which shows what the state last read
// of the login item and asks the state to change it, and the admin PIN's settings, each in a
// panel. Made afresh for each visit, so nothing typed into the PIN fields survives leaving the
// step. Main thread only; the state must outlive it.
class UnattendedStep : public Gtk::Box {
 public:
  explicit UnattendedStep(app::AppState& state);

  // Parts (tests).
  kit::AppToggle& autostartSwitch() { return *autostart_; }
  KioskSettings& kiosk() { return kiosk_; }

 private:
  app::AppState& state_;
  kit::AppToggle* autostart_;
  kit::Panel switchPanel_{16};
  kit::Panel kioskPanel_{16};
  KioskSettings kiosk_;
  kit::Rebuild rebuild_;
};

}  // namespace ui::shell
