/*
 * Adds the shell's style sheet, trying again on later calls until addScreenStyle() returns true.
 */
#include "ui/shell/ShellStyle.h"

#include "ui/kit/Theme.h"

namespace ui::shell {

void installShellStyle() {
  static bool installed = false;
  if (!installed) installed = kit::addScreenStyle("shell.css", 1);
}

}  // namespace ui::shell
