#pragma once

// ui/shell: the views of the main window and of the unlock panel (root view, sign-in, PIN
// prompt) and their style. GTK and gtkmm; includes ui/kit, app/ and lower.

namespace ui::shell {

// Installs the management windows' style for the whole screen: the theme's dark background,
// its text colours and fonts. Once, at start-up.
void installShellStyle();

}  // namespace ui::shell
