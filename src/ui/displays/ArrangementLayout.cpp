/*
 * Scales the displays' common bounding box to fit the given area and centres it, then turns each
 * display into a tile in that area's coordinates, in input order.
 */
#include "ui/displays/ArrangementLayout.h"

#include <algorithm>
#include <cstdint>

namespace ui::displays {

ArrangementLayout arrangementLayout(const std::vector<core::DisplayInfo>& displays, double width,
                                    double height) {
  // The span reaches from the smallest origin to the farthest edge of any display, whichever
  // display that edge belongs to.
  std::int64_t minX = 0, minY = 0, maxX = 1, maxY = 1;
  // Without displays the span stays 1 by 1, and the extreme start values are never subtracted.
  if (!displays.empty()) {
    minX = minY = INT64_MAX;
    maxX = maxY = INT64_MIN;
    for (const auto& d : displays) {
      minX = std::min<std::int64_t>(minX, d.x);
      minY = std::min<std::int64_t>(minY, d.y);
      // Widened before adding, so a large origin plus width cannot overflow an int.
      maxX = std::max<std::int64_t>(maxX, std::int64_t(d.x) + d.width);
      maxY = std::max<std::int64_t>(maxY, std::int64_t(d.y) + d.height);
    }
  }
  const double spanW = double(maxX - minX);
  const double spanH = double(maxY - minY);
  ArrangementLayout out;
  // Leaves at least 28 on each side. A span of 3840 by 1080 in 440 by 300 takes the smaller of 0.1
  // and about 0.23; areas under 56 give 0.
  out.scale = std::max(
      0.0, std::min((width - 56) / std::max(spanW, 1.0), (height - 56) / std::max(spanH, 1.0)));
  out.offsetX = (width - spanW * out.scale) / 2;
  out.offsetY = (height - spanH * out.scale) / 2;
  for (const auto& d : displays) {
    // An inset of 3 per side leaves 6 between touching displays.
    out.tiles.push_back({out.offsetX + double(d.x - minX) * out.scale + 3,
                         out.offsetY + double(d.y - minY) * out.scale + 3,
                         std::max(0.0, d.width * out.scale - 6),
                         std::max(0.0, d.height * out.scale - 6)});
  }
  return out;
}

}  // namespace ui::displays
