#pragma once

#include <glibmm/ustring.h>
#include <gtkmm/button.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include "ui/kit/AppButton.h"

namespace ui::kit {

// Widgets for a row whose children share their first text baseline (each child with valign
// BASELINE). GTK takes a widget's baseline only from a class that answers the size questions
// with baselines itself; the classes gtkmm makes for its widgets answer them through C++
// without one, so in such a row gtkmm's own labels, boxes and buttons report none and sit at
// the top. These are made by GTK and wrapped, so they report theirs. Each is managed: the
// container it goes into owns it. Main thread only.

// A label that reports its first line's baseline.
Gtk::Label* makeBaselineLabel(const Glib::ustring& text = {});
// A column, one child per row (attach at 0, row), whose baseline is that of its first row: a
// title above a smaller line. Its first row's child needs valign BASELINE too.
Gtk::Grid* makeBaselineColumn();
// A kit button (AppButton's look of that kind and size) that reports its title's baseline.
Gtk::Button* makeBaselineButton(const Glib::ustring& title, AppButton::Kind kind,
                                bool small = false);

}  // namespace ui::kit
