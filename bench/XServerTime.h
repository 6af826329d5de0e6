#pragma once

namespace bench {

// The processor time (user + system, seconds) the X server of this process's display has
// used so far; negative when it cannot be read. The server is the peer of the display
// connection, so this finds the private X server of a test session as well.
double xServerSeconds();

}  // namespace bench
