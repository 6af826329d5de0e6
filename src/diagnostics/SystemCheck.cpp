/*
 * A coroutine whose result is an empty list of rows.
 */
#include "diagnostics/SystemCheck.h"

namespace diagnostics {

async::Task<std::vector<Check>> runSystemCheck() { co_return std::vector<Check>{}; }

}  // namespace diagnostics
