#pragma once

// ui/shell: the views of the main window and of the unlock panel (root view, sign-in, PIN
// prompt) and their style. GTK and gtkmm; includes ui/kit, app/ and lower.

#include <gtkmm/label.h>

namespace ui::shell {

// Makes `label` a view's error line: the error colour, wrapped, and taking room only while it
// has something to say.
void makeErrorLine(Gtk::Label& label);

// Installs the management windows' style for the whole screen: the theme's dark background,
// its text colours and fonts. Once, at start-up.
void installShellStyle();

}  // namespace ui::shell
