#pragma once

#include <string>

#include "async/Task.h"

namespace platform {

// The computer's user-visible name: the pretty host name that systemd-hostnamed keeps
// (org.freedesktop.hostname1 on the system bus), else the plain host name. Main thread; never
// blocks the main loop and never fails (except Cancelled).
async::Task<std::string> computerName();

}  // namespace platform
