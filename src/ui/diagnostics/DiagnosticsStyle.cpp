#include "ui/diagnostics/DiagnosticsStyle.h"

#include <gtkmm/stylecontext.h>

#include "ui/kit/Theme.h"

namespace ui::diagnostics {

using kit::cssColour;
using kit::Theme;

std::string diagnosticsStyleSheet() {
  // Sizes: the theme's nominal sizes times 1.08; the log uses the system's monospaced font.
  return ".diag-row-title { color: " + cssColour(Theme::text) +
         "; font-weight: 500; font-size: 15.12px; }\n"
         ".diag-detail { color: " +
         cssColour(Theme::textSecondary) +
         "; font-weight: 400; font-size: 14.04px; }\n"
         ".diag-tile-caption { color: " +
         cssColour(Theme::textSecondary) +
         "; font-weight: 400; font-size: 12.96px; }\n"
         ".diag-tile-value { color: " +
         cssColour(Theme::text) +
         "; font-weight: 500; font-size: 18.36px; font-feature-settings: \"tnum\"; }\n"
         ".diag-tile-value.diag-danger { color: " +
         cssColour(Theme::danger) +
         "; }\n"
         ".diag-log { background-color: " +
         cssColour(Theme::inset) + "; border: 1px solid " + cssColour(Theme::hairline) +
         "; border-radius: 8px; padding: 4px 0; }\n"
         ".diag-log-empty { color: " +
         cssColour(Theme::textTertiary) +
         "; font-weight: 400; font-size: 14.04px; }\n"
         ".diag-log-time { font-family: monospace; font-size: 11px; color: " +
         cssColour(Theme::textTertiary) +
         "; }\n"
         ".diag-log-text { font-family: monospace; font-size: 11px; color: " +
         cssColour(Theme::textSecondary) +
         "; }\n"
         ".diag-log-text.diag-warn { color: " +
         cssColour(Theme::warning) +
         "; }\n"
         ".diag-log-text.diag-error { color: " +
         cssColour(Theme::danger) + "; }\n";
}

void installDiagnosticsStyle() {
  static bool installed = false;
  if (!installed) installed = kit::addScreenStyle(diagnosticsStyleSheet(), 0);
}

}  // namespace ui::diagnostics
