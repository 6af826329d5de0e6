/*
 * Lays out the identify page from a header with its button, the arrangement view and a hint. The
 * step holds no display data: the button passes straight to the state, and the arrangement view
 * gets the state to work from.
 */
#include "ui/shell/IdentifyStep.h"

#include "ui/shell/WizardParts.h"

namespace ui::shell {

IdentifyStep::IdentifyStep(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20),
      state_(state),
      identify_("Displaynummern anzeigen", kit::AppButton::Kind::lime),
      arrangement_(state) {
  pack_start(
      *makeStepHeader("Displays identifizieren",
                      "Auf jedem angeschlossenen Display wird eine eindeutige Nummer eingeblendet.",
                      identify_),
      Gtk::PACK_SHRINK);
  // The displays page's "identify all": every attached display shows its number.
  identify_.signal_clicked().connect([this] { state_.displays().identify(std::nullopt); });
  // -1 leaves the width to the layout; the height is a minimum, not a cap.
  arrangement_.set_size_request(-1, kArrangementHeight);
  pack_start(arrangement_, Gtk::PACK_SHRINK);
  pack_start(*makeStepHint("Entspricht die Reihenfolge nicht der tatsächlichen Anordnung, passen "
                           "Sie sie unter „Einstellungen des Systems → Displays → Anordnen“ an. "
                           "Die Übersicht übernimmt die Änderung automatisch."),
             Gtk::PACK_SHRINK);
}

}  // namespace ui::shell
