#pragma once

#include <optional>

#include "platform/x11/Screens.h"

namespace platform::x11 {

// The frame of the screen under the mouse pointer; when no screen holds the pointer, of the
// primary screen, else of the first one; none without any screen.
std::optional<ScreenFrame> pointerScreenFrame();

}  // namespace platform::x11
