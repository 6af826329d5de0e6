#pragma once

#include <vector>

#include "async/Task.h"
#include "diagnostics/Check.h"

namespace diagnostics {

// Runs the system check and gives its rows in the order they are shown. The checks of the
// account, the displays, the players and the machine join this list as they are built; for
// now it has none.
async::Task<std::vector<Check>> runSystemCheck();

}  // namespace diagnostics
