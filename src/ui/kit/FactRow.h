#pragma once

#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace ui::kit {

// A label and its value on one baseline, at least 22 high: the label leading in the secondary
// colour, the value trailing (wrapped, selectable), monospaced when `mono`. Main thread only.
class FactRow : public Gtk::Box {
 public:
  FactRow(const Glib::ustring& label, const Glib::ustring& value, bool mono = false);

  Gtk::Label& label() { return *label_; }
  Gtk::Label& value() { return *value_; }
  void setValue(const Glib::ustring& value) { value_->set_text(value); }

 private:
  // Made by GTK, so that they report their baselines (ui/kit/Baselines.h); the row owns them.
  Gtk::Label* label_;
  Gtk::Label* value_;
};

}  // namespace ui::kit
