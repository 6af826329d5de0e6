/*
 * Asks the kit for the style sheet on each call until one returns true.
 */
#include "ui/diagnostics/DiagnosticsStyle.h"

#include "ui/kit/Theme.h"

namespace ui::diagnostics {

void installDiagnosticsStyle() {
  static bool installed = false;
  if (!installed) installed = kit::addScreenStyle("diagnostics.css", 0);
}

}  // namespace ui::diagnostics
