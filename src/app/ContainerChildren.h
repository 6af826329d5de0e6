#pragma once

#include <gtkmm/container.h>

namespace app {

// Removes every child of `container` and destroys it. Children made with Gtk::make_managed
// belong to their container only while inside it: gtkmm leaves one that is merely removed
// alive, so a view rebuilt from its state with `remove` alone keeps every old row forever.
void destroyChildren(Gtk::Container& container);

}  // namespace app
