#pragma once

#include <gtkmm/box.h>

namespace ui::kit {

// A card: its content with `padding` on every side, on the panel colour with a hairline
// outline and corners of radius 8, as wide as offered. Pack the content into it like into a
// vertical box. Main thread only.
class Panel : public Gtk::Box {
 public:
  explicit Panel(int padding = 16, int spacing = 0);
};

}  // namespace ui::kit
