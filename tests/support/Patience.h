#pragma once

#include <chrono>

namespace testsupport {

// How long a test waits for something it expects before it gives up: generous, because a busy
// two-core machine under the sanitizers can take many times longer than a quiet one. Waits end
// as soon as their condition holds, so a passing test never waits this long.
inline constexpr std::chrono::seconds kPatience{60};
// The same for work of many steps that each may take that long on a busy machine: a whole
// page-video render, whose page loads, frames and encoder each wait on a loaded processor.
inline constexpr std::chrono::seconds kLongPatience{180};

}  // namespace testsupport
