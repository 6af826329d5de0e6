/*
 * Fixes one dimension at 1 px and expands along the other, with start alignment keeping extra room
 * from thickening the line.
 */
#include "ui/kit/Hairline.h"

namespace ui::kit {

Hairline::Hairline(Gtk::Orientation orientation) {
  get_style_context()->add_class("kit-hairline");
  if (orientation == Gtk::ORIENTATION_HORIZONTAL) {
    set_size_request(-1, 1);
    set_hexpand(true);
    set_valign(Gtk::ALIGN_START);
  } else {
    set_size_request(1, -1);
    set_vexpand(true);
    set_halign(Gtk::ALIGN_START);
  }
}

}  // namespace ui::kit
