/*
 * Works through the X connection GDK already holds. The constructor notes in dpmsWasOn_ what it
 * changed, and the destructor goes by that note.
 */
#include "platform/x11/DisplaySleep.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

namespace platform::x11 {
namespace {

Display* xDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// The extension can be present on a display that has no DPMS, so both are asked.
bool hasDpms(Display* x) {
  int event = 0;
  int error = 0;
  return DPMSQueryExtension(x, &event, &error) && DPMSCapable(x);
}

}  // namespace

bool dpmsEnabled() {
  Display* x = xDisplay();
  if (!x || !hasDpms(x)) return false;
  CARD16 level = 0;
  BOOL on = False;
  DPMSInfo(x, &level, &on);
  return on;
}

DisplaySleepBlock::DisplaySleepBlock() {
  Display* x = xDisplay();
  if (!x) return;
  active_ = true;
  int event = 0;
  int error = 0;
  if (XScreenSaverQueryExtension(x, &event, &error)) {
    XScreenSaverSuspend(x, True);
    saverSuspended_ = true;
  }
  // Read before the disable: afterwards it would read off, and the destructor would leave DPMS
  // off.
  dpmsWasOn_ = dpmsEnabled();
  if (dpmsWasOn_) DPMSDisable(x);
  // Xlib buffers requests; without the flush they could wait there.
  XFlush(x);
}

DisplaySleepBlock::~DisplaySleepBlock() {
  if (!active_) return;
  Display* x = xDisplay();
  if (!x) return;
  int event = 0;
  int error = 0;
  if (XScreenSaverQueryExtension(x, &event, &error)) XScreenSaverSuspend(x, False);
  if (dpmsWasOn_ && hasDpms(x)) DPMSEnable(x);
  XFlush(x);
}

}  // namespace platform::x11
