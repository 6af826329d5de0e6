#pragma once

#include "app/AppState.h"
#include "app/StatusMenu.h"

namespace app {

// What the status menu shows of the state now: every saved assignment with its player's phase
// and whether its screen is gone from the account, and the displays in the state's order with
// the screen assigned to each.
StatusMenuInput statusMenuInput(AppState& state, bool adminPINStored);

}  // namespace app
