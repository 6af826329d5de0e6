#pragma once

#include <optional>

namespace platform::web {

// The web content processes of this program, read from /proc. WebKitGTK does not tell which
// process serves a web view; a context learns it when it starts one (see `WebProfile`).

// The most recently started process below this one that is a web content process or the
// sandbox that starts one; none when there is none.
std::optional<int> newestWebProcess();

// The resident memory in MB of the web content process `pid`, or of the web content process
// below it when `pid` is its sandbox; none when it is gone or no longer a descendant.
std::optional<double> webProcessMB(int pid);

// Puts the process `pid` below this one, every process below it and all their threads below
// the players (async/WorkPriority.h); a process that is not a descendant of this one is left
// alone. Threads and processes they start later follow by themselves. Returns how many threads
// were lowered.
int lowerProcessTree(int pid);

}  // namespace platform::web
