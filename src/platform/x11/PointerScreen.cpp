/*
 * Compares the pointer's position with each monitor's rectangle, both in GDK's desktop
 * coordinates, and falls back step by step when that finds no monitor.
 */
#include "platform/x11/PointerScreen.h"

#include <gdk/gdk.h>

namespace platform::x11 {

std::optional<ScreenFrame> pointerScreenFrame() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    for (int i = 0; i < gdk_display_get_n_monitors(display) && !monitor; ++i) {
      GdkRectangle area;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
      // Right and bottom edges are exclusive: with two monitors 1920 wide at x 0 and 1920, a
      // pointer at x 1920 matches only the second.
      if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
        monitor = gdk_display_get_monitor(display, i);
      }
    }
  }
  // Also reached without a seat or pointer; GDK gives null when no monitor is marked primary.
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return ScreenFrame{area.x, area.y, area.width, area.height};
}

}  // namespace platform::x11
