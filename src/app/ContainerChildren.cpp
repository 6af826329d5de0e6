#include "app/ContainerChildren.h"

#include <memory>

namespace app {

void destroyChildren(Gtk::Container& container) {
  for (Gtk::Widget* child : container.get_children()) {
    container.remove(*child);
    // Owned by nobody once out of the container (the children here are all managed).
    std::unique_ptr<Gtk::Widget> gone(child);
  }
}

}  // namespace app
