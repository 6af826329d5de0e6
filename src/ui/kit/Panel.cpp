#include "ui/kit/Panel.h"

namespace ui::kit {

Panel::Panel(int padding, int spacing) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing) {
  get_style_context()->add_class("kit-panel");
  set_hexpand(true);
  // The 1 px outline is part of the padding, so the content sits `padding` from the edge.
  set_border_width(padding > 0 ? padding - 1 : 0);
}

}  // namespace ui::kit
