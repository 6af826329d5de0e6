#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Headings.h"
#include "ui/kit/Panel.h"

namespace ui::shell {

// The wizard's step "Einrichtung abschließen": the summary of screens, autostart and admin PIN
// under the title, a card with one row per attached display (its screen's name or "frei"),
// and the hint. The PIN's presence is the state's `pinStored`, so a PIN set on the step before
// shows at once. Follows the state by itself. Main thread only; the state must outlive it.
class FinishStep : public Gtk::Box {
 public:
  explicit FinishStep(app::AppState& state);

  // Parts (tests).
  Gtk::Label& summary() { return *title_.subtitleLabel(); }
  Gtk::Box& card() { return card_; }

 private:
  void update();

  app::AppState& state_;
  kit::PageTitle title_;
  kit::Panel card_{0};
  kit::Rebuild rebuild_;
};

// The two ways out of the wizard, at the end of its footer on the last step: "Einrichtung
// abschließen" (lime while no admin PIN is stored, else secondary), and with a PIN and at least
// one assignment "Einrichtung abschließen und Kiosk-Modus starten". Both mark the setup as
// done (the root view then shows the main view); the second then starts the kiosk. Follows the
// state by itself. Main thread only; the state must outlive it.
class FinishButtons : public Gtk::Box {
 public:
  explicit FinishButtons(app::AppState& state);

  // The actions.
  void finish();
  void finishAndStartKiosk();

  // Parts (tests).
  kit::AppButton& finishButton() { return finish_; }
  kit::AppButton& kioskButton() { return kiosk_; }

 private:
  void update();

  app::AppState& state_;
  kit::AppButton finish_{"Einrichtung abschließen", kit::AppButton::Kind::lime};
  kit::AppButton kiosk_{"Einrichtung abschließen und Kiosk-Modus starten",
                        kit::AppButton::Kind::lime};
  kit::Rebuild rebuild_;
};

}  // namespace ui::shell
