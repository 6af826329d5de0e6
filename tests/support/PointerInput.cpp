/*
 * Sends synthetic pointer and key input through XTest on GDK's default display. A click goes from
 * widget to toplevel to root window coordinates and is queued as a move, a press and a release.
 * Text is mapped character by character to key symbols, and each symbol becomes a key stroke. The
 * stroke helper only queues requests in Xlib's buffer, so the typing functions flush once after
 * their last key.
 */
#include "support/PointerInput.h"

#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtkmm/container.h>

// Xlib's macros clash with C++ names: included last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace testsupport {

namespace {

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The key symbol of a character that `typeText` knows.
KeySym symbolOf(char c) {
  switch (c) {
    case '@':
      return XK_at;
    case '.':
      return XK_period;
    case '-':
      return XK_minus;
    case '_':
      return XK_underscore;
    case ' ':
      return XK_space;
    default:
      // Latin-1 key symbols equal their character codes: 'a' gives 0x61, which is XK_a.
      return static_cast<KeySym>(static_cast<unsigned char>(c));  // letters and digits
  }
}

// A key stroke, with Shift held where the symbol needs it on the server's keyboard map.
void stroke(KeySym symbol) {
  Display* d = xDisplay();
  KeyCode code = XKeysymToKeycode(d, symbol);
  // Key code 0 means that no key on the server's map gives this symbol: the stroke is skipped and
  // the caller is not told.
  if (code == 0) return;
  // Level 0 is the symbol without Shift, level 1 the one with it. On a US map '@' sits at level 1
  // of the 2 key, so Shift is held; 'a' is at level 0 and needs none.
  const bool shifted =
      XkbKeycodeToKeysym(d, code, 0, 0) != symbol && XkbKeycodeToKeysym(d, code, 0, 1) == symbol;
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
}

}  // namespace

bool clickAt(Gtk::Widget& widget, int x, int y) {
  if (!widget.get_mapped()) return false;
  Gtk::Widget* top = widget.get_toplevel();
  if (!top || !top->get_window()) return false;
  int inTopX = 0;
  int inTopY = 0;
  if (&widget != top && !widget.translate_coordinates(*top, x, y, inTopX, inTopY)) return false;
  if (&widget == top) {
    inTopX = x;
    inTopY = y;
  }
  int originX = 0;
  int originY = 0;
  top->get_window()->get_origin(originX, originY);
  Display* d = xDisplay();
  // A fake button event carries no position and lands where the pointer is, so the move must come
  // first. Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(d, -1, originX + inTopX, originY + inTopY, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  return true;
}

bool clickMiddle(Gtk::Widget& widget) {
  return clickAt(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
}

void typeKeys(const std::vector<unsigned long>& keys) {
  for (unsigned long key : keys) stroke(static_cast<KeySym>(key));
  XFlush(xDisplay());
}

void typeText(const std::string& text) {
  for (char c : text) stroke(symbolOf(c));
  XFlush(xDisplay());
}

}  // namespace testsupport
