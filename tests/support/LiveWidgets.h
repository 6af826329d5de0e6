#pragma once

// Follows the widgets below a root as long as they live, for tests that rebuild a view many
// times and check that the widgets it replaced went.

#include <functional>
#include <set>

#include <gtkmm/container.h>

namespace testsupport {

// Every widget seen below a root, for as long as it lives.
class LiveWidgets {
 public:
  LiveWidgets() = default;
  LiveWidgets(const LiveWidgets&) = delete;
  LiveWidgets& operator=(const LiveWidgets&) = delete;
  ~LiveWidgets() {
    for (GObject* object : alive_) g_object_weak_unref(object, &LiveWidgets::gone, this);
  }

  // Starts following the widgets below `root` not followed yet; how many there are now.
  int track(Gtk::Widget& root) {
    int count = 0;
    walk(root, [&](Gtk::Widget& w) {
      ++count;
      GObject* object = G_OBJECT(w.gobj());
      if (alive_.insert(object).second) g_object_weak_ref(object, &LiveWidgets::gone, this);
    });
    return count;
  }
  std::size_t alive() const { return alive_.size(); }

 private:
  static void walk(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& fn) {
    fn(root);
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
      for (Gtk::Widget* child : container->get_children()) walk(*child, fn);
    }
  }
  static void gone(gpointer self, GObject* object) {
    static_cast<LiveWidgets*>(self)->alive_.erase(object);
  }

  std::set<GObject*> alive_;
};

}  // namespace testsupport
