/*
 * Adds displays.css through the kit until one call reports success, then stops.
 */
#include "ui/displays/DisplaysStyle.h"

#include "ui/kit/Theme.h"

namespace ui::displays {

void installDisplaysStyle() {
  static bool installed = false;
  if (!installed) installed = kit::addScreenStyle("displays.css", 1);
}

}  // namespace ui::displays
