/*
 * Creates each widget through GTK's C constructor and only then wraps it, so the instance keeps
 * GTK's own class and its baseline-aware size answers; a gtkmm constructor would not. Glib::wrap
 * alone takes no ownership decision, hence Gtk::manage around it.
 */
#include "ui/kit/Baselines.h"

#include <gtk/gtk.h>

namespace ui::kit {

Gtk::Label* makeBaselineLabel(const Glib::ustring& text) {
  auto* label = Gtk::manage(Glib::wrap(GTK_LABEL(gtk_label_new(text.c_str()))));
  label->set_valign(Gtk::ALIGN_BASELINE);
  return label;
}

Gtk::Grid* makeBaselineColumn() {
  auto* column = Gtk::manage(Glib::wrap(GTK_GRID(gtk_grid_new())));
  column->set_orientation(Gtk::ORIENTATION_VERTICAL);
  column->set_baseline_row(0);
  column->set_valign(Gtk::ALIGN_BASELINE);
  return column;
}

Gtk::Button* makeBaselineButton(const Glib::ustring& title, AppButton::Kind kind, bool small) {
  auto* button = Gtk::manage(Glib::wrap(GTK_BUTTON(gtk_button_new_with_label(title.c_str()))));
  AppButton::applyStyle(*button, kind, small);
  button->set_valign(Gtk::ALIGN_BASELINE);
  return button;
}

}  // namespace ui::kit
