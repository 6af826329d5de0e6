#pragma once

#include <cairomm/context.h>

#include "ui/kit/Theme.h"

namespace ui::kit {

// Cairo helpers for the widgets the kit draws itself.
inline void setSource(const Cairo::RefPtr<Cairo::Context>& cr, const Colour& c) {
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
}

// A rectangle with rounded corners as the current path.
void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width,
                      double height, double radius);

}  // namespace ui::kit
