#pragma once

#include <string>

#include "platform/UserDefaults.h"

namespace core {

// The server base text: the user default "serverURL" if it is set, else the packaged server
// address, else the built-in one; a text that is not a valid absolute address falls back to
// the built-in address silently.
std::string serverBaseText(const platform::UserDefaults& defaults);

}  // namespace core
