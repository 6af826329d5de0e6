#include "ui/kit/Panel.h"

#include <algorithm>
#include <string>

#include <gtkmm/cssprovider.h>

namespace ui::kit {

Panel::Panel(int padding, int spacing) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing) {
  auto context = get_style_context();
  context->add_class("kit-panel");
  set_hexpand(true);
  // The padding inside the drawn card (a container's border width would lie outside it); the
  // 1 px outline is part of it, so the content sits `padding` from the edge.
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(".kit-panel { padding: " + std::to_string(std::max(padding - 1, 0)) +
                             "px; }");
    context->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  } catch (const Glib::Error&) {
  }
}

}  // namespace ui::kit
