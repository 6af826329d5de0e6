#pragma once

#include <cstdint>

namespace platform {

// Raises the process's soft limit of open descriptors to its hard limit (the usual soft limit
// of 1,024 is soon reached by a server with many players plus the web views' files) and
// returns the soft limit now in force. Nothing changes when the limits cannot be read or set.
std::uint64_t raiseDescriptorLimit();

}  // namespace platform
