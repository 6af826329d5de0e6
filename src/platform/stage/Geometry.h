#pragma once

#include <optional>

#include "platform/stage/Stage.h"

namespace platform::stage {

// How a picture of video × video pixels is cut and scaled for the view: the crop on each side
// (even values, as 4:2:0 pictures need) and the size the sink paints 1:1.
struct Geometry {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

// With a crop, its rectangle is stretched to the whole view (a wall's part of the canvas);
// without one the picture is fitted into the view keeping its aspect ratio. A view of 0 × 0
// (not laid out yet) keeps the cropped size.
Geometry geometryFor(int videoWidth, int videoHeight, const std::optional<CropRect>& crop,
                     int viewWidth, int viewHeight);

}  // namespace platform::stage
