#pragma once

#include <gtkmm/box.h>

namespace ui::kit {

// A 1 px separator in the hairline colour: across the offered width (horizontal), or down the
// offered height (vertical). Main thread only.
class Hairline : public Gtk::Box {
 public:
  explicit Hairline(Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL);
};

}  // namespace ui::kit
