#pragma once

namespace ui::diagnostics {

// The page's own style sheet (row and tile colours, the event log), from the kit's bundle.
// Installed once for the screen by the first page.
void installDiagnosticsStyle();

}  // namespace ui::diagnostics
