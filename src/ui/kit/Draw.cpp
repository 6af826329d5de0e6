/*
 * Builds a closed path from four quarter arcs, clockwise from the top right; cairo adds the
 * straight edges between them.
 */
#include "ui/kit/Draw.h"

#include <algorithm>
#include <cmath>

namespace ui::kit {

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width,
                      double height, double radius) {
  // Capped at half the shorter side so corners cannot overlap: 38 × 20 with radius 14 gives 10, a
  // pill.
  const double r = std::min({radius, width / 2, height / 2});
  // Otherwise a line would run from the current point to the first arc.
  cr->begin_new_sub_path();
  cr->arc(x + width - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + width - r, y + height - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + height - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace ui::kit
