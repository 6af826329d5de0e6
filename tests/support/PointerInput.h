#pragma once

// Input as a person gives it: pointer clicks and key strokes sent through the X server
// (XTest), so they reach whichever window is there, the way the server routes them. For gui
// tests that run alone on the shared X server (SERIAL), so no other window lies on top.

#include <string>
#include <vector>

#include <gtkmm/widget.h>

namespace testsupport {

// A left click at (x, y) of a mapped widget (relative to its allocation); false when the
// widget is not on the screen. The events are sent, not yet handled: run the main loop.
bool clickAt(Gtk::Widget& widget, int x, int y);
// A left click at the middle of a mapped widget.
bool clickMiddle(Gtk::Widget& widget);
// Each key pressed and released in turn (X key symbols such as XK_a, XK_Tab, XK_Return).
void typeKeys(const std::vector<unsigned long>& keys);
// The text typed key by key (letters, digits, '@', '.', '-', '_' and blanks).
void typeText(const std::string& text);

}  // namespace testsupport
