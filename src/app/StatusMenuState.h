#pragma once

#include "app/AppState.h"
#include "app/StatusMenu.h"

namespace app {

// What the status menu shows of the state now: every saved assignment with its player's phase
// and whether its screen is gone from the account, the displays in the state's order with the
// screen assigned to each, and whether an admin PIN is stored (as published; no keyring read).
StatusMenuInput statusMenuInput(AppState& state);

}  // namespace app
