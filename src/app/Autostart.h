#pragma once

#include <optional>
#include <string>

#include "core/Log.h"

namespace app {

// Switches the start at login (the XDG autostart entry of this program) on or off and logs
// the outcome. None on success, otherwise the error's description for the caller's notice.
std::optional<std::string> setAutostart(bool on, core::Log& log = core::Log::shared());

// Whether the program starts at login.
bool autostartOn();

}  // namespace app
