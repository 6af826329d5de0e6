/*
 * Builds the wizard page for unattended operation and ties its autostart switch to the application
 * state. A toggle calls setAutostart and hands the result to the state to own. When autostartOn
 * changes, rebuild_ sets the switch from it again.
 */
#include "ui/shell/UnattendedStep.h"

#include "ui/kit/Headings.h"
#include "ui/shell/PageVideoSettings.h"
#include "ui/shell/WizardSteps.h"

namespace ui::shell {

UnattendedStep::UnattendedStep(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20),
      state_(state),
      autostart_(makeSwitch("Bei der Anmeldung am System automatisch starten",
                            "Nach der Anmeldung am Rechner werden alle gespeicherten Player "
                            "automatisch auf ihren Displays geöffnet.")),
      kiosk_(state),
      rebuild_([this] { autostart_->setActive(state_.autostartOn.get()); }) {
  pack_start(*Gtk::make_managed<kit::PageTitle>(
                 "Kiosk-Modus", Glib::ustring("Richten Sie den unbeaufsichtigten Betrieb ein. "
                                              "Beide Optionen lassen sich später jederzeit "
                                              "anpassen.")),
             Gtk::PACK_SHRINK);
  // The switch shows what the state republishes after the change, not the click.
  autostart_->signalToggled().connect([this](bool on) { state_.own(state_.setAutostart(on)); });
  switchPanel_.pack_start(*autostart_, Gtk::PACK_SHRINK);
  pack_start(switchPanel_, Gtk::PACK_SHRINK);
  kioskPanel_.pack_start(kiosk_, Gtk::PACK_SHRINK);
  pack_start(kioskPanel_, Gtk::PACK_SHRINK);
  // GTK 3 widgets start hidden, so this comes after the packing and reaches every child.
  show_all();
  rebuild_.follow(state_.autostartOn);
  // Sets the starting position from the value held now, without waiting for a change to be
  // published.
  autostart_->setActive(state_.autostartOn.get());
}

std::unique_ptr<Gtk::Widget> makeUnattendedStep(app::AppState& state) {
  return std::make_unique<UnattendedStep>(state);
}

}  // namespace ui::shell
