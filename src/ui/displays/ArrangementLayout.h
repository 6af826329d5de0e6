#pragma once

#include <vector>

#include "core/DisplayInfo.h"

namespace ui::displays {

// Where the tiles of the displays lie in an arrangement of `width` × `height` points: the
// desktop's span scaled to keep at least 28 points of margin, centred both ways, each tile 3
// points inside its display's rectangle. Scale and sizes never go below 0.
struct TileRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
struct ArrangementLayout {
  double scale = 0;
  double offsetX = 0;
  double offsetY = 0;
  std::vector<TileRect> tiles;  // in the order of the displays
};
ArrangementLayout arrangementLayout(const std::vector<core::DisplayInfo>& displays, double width,
                                    double height);

}  // namespace ui::displays
