/*
 * Works out how a picture is cut and how large it is painted: first the crop, then the size from
 * what is left.
 */
#include "platform/stage/Geometry.h"

#include <algorithm>
#include <cmath>

namespace platform::stage {

namespace {
// Clears the lowest bit after rounding, so 563 becomes 562.
int even(double v) { return std::max(0, static_cast<int>(std::lround(v)) & ~1); }
}  // namespace

Geometry geometryFor(int vw, int vh, const std::optional<CropRect>& crop, int ow, int oh) {
  Geometry g;
  int cw = vw, ch = vh;
  if (crop) {
    g.left = std::clamp(even(crop->x * vw), 0, std::max(0, vw - 2));
    g.top = std::clamp(even(crop->y * vh), 0, std::max(0, vh - 2));
    cw = std::clamp(even(crop->w * vw), 2, std::max(2, vw - g.left));
    ch = std::clamp(even(crop->h * vh), 2, std::max(2, vh - g.top));
  }
  g.right = std::max(0, vw - g.left - cw);
  g.bottom = std::max(0, vh - g.top - ch);
  g.width = cw;
  g.height = ch;
  if (ow > 0 && oh > 0) {
    if (crop) {
      g.width = ow;
      g.height = oh;
    } else {
      // The smaller ratio lets both sides fit: 1920 × 1080 in a 1000 × 1000 view becomes 1000 ×
      // 562.
      const double scale = std::min(double(ow) / cw, double(oh) / ch);
      g.width = std::max(2, even(cw * scale));
      g.height = std::max(2, even(ch * scale));
    }
  }
  return g;
}

}  // namespace platform::stage
