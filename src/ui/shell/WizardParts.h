#pragma once

#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace ui::shell {

// Pieces the wizard's steps share. Each returns a managed widget.

// A step's head: its page title and subtitle at the leading edge, `action` at the trailing
// edge, both aligned at the top.
Gtk::Box* makeStepHeader(const Glib::ustring& title, const Glib::ustring& subtitle,
                         Gtk::Widget& action);
// A hint below a step's content: regular 13, secondary, wrapping.
Gtk::Label* makeStepHint(const Glib::ustring& text);

}  // namespace ui::shell
