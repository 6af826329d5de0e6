#pragma once

namespace ui::shell {

// The shell's own style sheet (the sign-in form's divider and provider buttons, the PIN
// prompt), from the kit's bundle. Installed once for the screen by the first view that needs
// it.
void installShellStyle();

}  // namespace ui::shell
