#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "ui/kit/Theme.h"

namespace ui::shell {

// The setup wizard's rules, free of widgets: where each button and each automatic rule moves
// the step, when "Weiter" may be pressed, and how the step indicator draws each row. The step
// itself lives in `AppState::wizardStep`.
namespace wizard {

using Auth = app::AppState::Auth;

// The six steps' titles, in order.
const std::vector<std::string>& stepTitles();
inline constexpr int kSignIn = 0;
inline constexpr int kHardware = 1;
inline constexpr int kIdentify = 2;
inline constexpr int kAssign = 3;
inline constexpr int kUnattended = 4;

// "Zurück" and "Weiter".
int back(int step);
int next(int step);
// Each time the wizard is shown: signed in, a step below 2 becomes 1 (sign-in done); a later
// step stays, and without a session nothing moves.
int syncStepWithAuth(int step, Auth auth);
// When the session changes to `now`: a sign-in on the first step moves on; nothing else moves.
int authChanged(int step, Auth now);
// Whether "Weiter" is enabled: signed in on the first step, a display attached on the second,
// always on the others.
bool canAdvance(int step, Auth auth, std::size_t displays);
// "Zurück" from the second step on.
bool showsBack(int step);
// The finish buttons stand in place of "Weiter" on the last step and on any step the wizard
// does not know (which also shows the finish step's content).
bool isFinishStep(int step, int stepCount);

// A row of the step indicator against the current step.
enum class RowState { current, done, toCome };
RowState rowState(int row, int step);

struct RowStyle {
  kit::Colour number;   // the number's colour
  kit::Colour fill;     // the number box's fill
  kit::Colour outline;  // its 1 px outline, drawn inside
  kit::FontWeight titleWeight = kit::FontWeight::regular;
  kit::Colour title;
  friend bool operator==(const RowStyle&, const RowStyle&) = default;
};
RowStyle rowStyle(RowState state);

}  // namespace wizard
}  // namespace ui::shell
