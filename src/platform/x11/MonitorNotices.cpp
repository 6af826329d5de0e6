/*
 * Funnels four GDK signals, two of the display and two of its screen, into one callback without
 * arguments, so a single change may call it several times.
 */
#include "platform/x11/MonitorNotices.h"

#include <gdk/gdk.h>

namespace platform::x11 {

MonitorNotices::MonitorNotices(std::function<void()> notice) : notice_(std::move(notice)) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  for (const char* signal : {"monitor-added", "monitor-removed"}) {
    connections_.emplace_back(display, g_signal_connect(display, signal, G_CALLBACK(relay), this));
  }
  GdkScreen* screen = gdk_display_get_default_screen(display);
  for (const char* signal : {"monitors-changed", "size-changed"}) {
    connections_.emplace_back(screen,
                              g_signal_connect(screen, signal, G_CALLBACK(relayScreen), this));
  }
}

// The display's signals pass the monitor before the user data, hence one parameter more than in
// relayScreen.
void MonitorNotices::relay(void*, void*, void* self) {
  static_cast<MonitorNotices*>(self)->notice_();
}

void MonitorNotices::relayScreen(void*, void* self) {
  static_cast<MonitorNotices*>(self)->notice_();
}

}  // namespace platform::x11
