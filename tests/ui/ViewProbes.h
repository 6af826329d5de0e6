#pragma once

// Probes of drawn views shared by the gui tests of the management window: a colour once it is
// shown, a label's baseline.

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include "support/Screenshot.h"

namespace testsupport {

// The colour at a point of a widget once it shows `expected` there, or what it shows when the
// patience ends ({-1, -1, -1} when it was never drawn).
inline Rgb colourAt(Gtk::Widget& widget, int x, int y, const Rgb& expected) {
  Rgb seen{-1, -1, -1};
  pumpUntil([&] {
    auto shot = Screenshot::of(widget);
    if (shot && x < shot->width() && y < shot->height()) seen = shot->at(x, y);
    return near(seen, expected);
  });
  return seen;
}

// Where the first line of a label stands on its baseline, in the coordinates of `ancestor`.
inline int baselineIn(Gtk::Label& label, Gtk::Widget& ancestor) {
  int layoutX = 0;
  int layoutY = 0;
  label.get_layout_offsets(layoutX, layoutY);  // where the label's allocation is measured
  int x = 0;
  int y = 0;
  label.translate_coordinates(ancestor, 0, 0, x, y);
  return y + (layoutY - label.get_allocation().get_y()) +
         label.get_layout()->get_baseline() / PANGO_SCALE;
}

}  // namespace testsupport
