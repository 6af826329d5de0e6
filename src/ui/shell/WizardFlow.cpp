/*
 * Holds the wizard's navigation and row styling as plain functions of their arguments. The caller
 * keeps the step and stores what these functions return.
 */
#include "ui/shell/WizardFlow.h"

namespace ui::shell::wizard {

using kit::Colour;
using kit::Theme;

const std::vector<std::string>& stepTitles() {
  static const std::vector<std::string> titles = {
      "Anmelden",    "Hardwareerkennung",      "Displays identifizieren", "QUORVEL-Player zuweisen",
      "Kiosk-Modus", "Einrichtung abschließen"};
  return titles;
}

// Neither direction is clamped: back(0) gives -1, which isFinishStep counts as a finish step.
// showsBack is false at step 0.
int back(int step) { return step - 1; }
int next(int step) { return step + 1; }

int syncStepWithAuth(int step, Auth auth) {
  if (auth != Auth::signedIn) return step;
  return step < kIdentify ? kHardware : step;
}

int authChanged(int step, Auth now) {
  return now == Auth::signedIn && step == kSignIn ? kHardware : step;
}

bool canAdvance(int step, Auth auth, std::size_t displays) {
  switch (step) {
    case kSignIn:
      return auth == Auth::signedIn;
    case kHardware:
      return displays > 0;
    default:
      return true;
  }
}

bool showsBack(int step) { return step >= 1; }

// With six steps, 4 is false while 5, 6 and -1 are true.
bool isFinishStep(int step, int stepCount) { return step < 0 || step >= stepCount - 1; }

// At step 2, rows 0 and 1 are done, row 2 is current and the later rows are to come.
RowState rowState(int row, int step) {
  if (row == step) return RowState::current;
  return row < step ? RowState::done : RowState::toCome;
}

RowStyle rowStyle(RowState state) {
  constexpr Colour clear{0, 0, 0, 0};
  switch (state) {
    case RowState::current:
      return {Theme::onAccent, Theme::accent, clear, kit::FontWeight::semibold, Theme::text};
    case RowState::done:
      return {Theme::accent, clear, Theme::accent.withOpacity(0.5), kit::FontWeight::regular,
              Theme::textSecondary};
    case RowState::toCome:
      // Leaves the switch for the return below, which also serves a value outside the enum.
      break;
  }
  return {Theme::textTertiary, clear, Theme::border, kit::FontWeight::regular,
          Theme::textSecondary};
}

}  // namespace ui::shell::wizard
