#pragma once

#include <string>

namespace testsupport {

// A small web player for "/screen/<code>": it shows the device code the player window wrote
// into local storage, a running clock, its own frame rate (posted as "fps" messages to the
// window) and the local page videos of `QUORVELLocal`. Enough to try the application by hand
// and to test the player window against a real page.
std::string demoPlayerPage();

}  // namespace testsupport
