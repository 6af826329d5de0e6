/*
 * Turns counts and flags into the finish step's summary line and button plan, without touching any
 * state.
 */
#include "ui/shell/FinishText.h"

namespace ui::shell {

// Exactly 1 takes the singular; 0 reads "0 QUORVEL-Bildschirme".
std::string setupSummary(std::size_t assignments, bool autostartOn, bool pinStored) {
  return std::to_string(assignments) +
         (assignments == 1 ? " QUORVEL-Bildschirm" : " QUORVEL-Bildschirme") + " eingerichtet · " +
         (autostartOn ? "Autostart aktiviert" : "Autostart deaktiviert") + " · " +
         (pinStored ? "Verwaltungs-PIN eingerichtet" : "Keine Verwaltungs-PIN festgelegt");
}

// A PIN with no assignment gives a secondary finish button alone.
FinishButtonsPlan finishButtons(bool pinStored, bool hasAssignments) {
  return {pinStored ? kit::AppButton::Kind::secondary : kit::AppButton::Kind::lime,
          pinStored && hasAssignments};
}

}  // namespace ui::shell
