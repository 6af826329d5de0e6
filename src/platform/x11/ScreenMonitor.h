#pragma once

#include <gdk/gdk.h>

#include "platform/x11/Screens.h"

namespace platform::x11 {

// The GDK object behind a screen, for platform code that places windows on it (and tests).
// Above platform/, code keeps the opaque `Screen`.
struct ScreenAccess {
  static Screen of(GdkMonitor* monitor);
  static GdkMonitor* monitor(const Screen& screen);
};

inline GdkMonitor* monitorOf(const Screen& screen) { return ScreenAccess::monitor(screen); }

}  // namespace platform::x11
