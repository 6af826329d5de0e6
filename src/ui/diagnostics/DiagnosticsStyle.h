#pragma once

#include <string>

namespace ui::diagnostics {

// The page's own text styles (row titles and details, load tiles, the event log), in the
// theme's colours. Installed once for the screen by the first page.
void installDiagnosticsStyle();
std::string diagnosticsStyleSheet();

}  // namespace ui::diagnostics
