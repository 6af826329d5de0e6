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

}  // namespace platform::web
