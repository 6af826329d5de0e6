#pragma once

#include <cstddef>
#include <string>

#include "ui/kit/AppButton.h"

namespace ui::shell {

// The setup wizard's finish step, made from plain values.

// "2 QUORVEL-Bildschirme eingerichtet · Autostart aktiviert · Verwaltungs-PIN eingerichtet":
// every saved assignment counts, also one whose display is not attached.
std::string setupSummary(std::size_t assignments, bool autostartOn, bool pinStored);

// The finish buttons: the plain finish always, in lime while no admin PIN is stored (then it is
// the only way on); the kiosk finish only with a PIN and at least one assignment.
struct FinishButtonsPlan {
  kit::AppButton::Kind finishKind;
  bool kioskShown;
  friend bool operator==(const FinishButtonsPlan&, const FinishButtonsPlan&) = default;
};
FinishButtonsPlan finishButtons(bool pinStored, bool hasAssignments);

}  // namespace ui::shell
