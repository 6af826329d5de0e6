#pragma once

#include <string>

#include "platform/UserDefaults.h"

namespace core {

// The server text as configured: the user default "serverURL" if it is set, else the packaged
// server address, else the built-in one; not checked.
std::string configuredServerText(const platform::UserDefaults& defaults);

// The configured server text when it is a valid absolute address, else the built-in address.
std::string serverBaseText(const platform::UserDefaults& defaults);

}  // namespace core
