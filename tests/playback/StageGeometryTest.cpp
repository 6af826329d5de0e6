#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/stage/Geometry.h"

namespace {

using platform::stage::CropRect;
using platform::stage::Geometry;

TEST(StageGeometry, Table) {
  struct Row {
    int vw, vh;
    std::optional<CropRect> crop;
    int ow, oh;
    Geometry expected;
  };
  const CropRect topRight{0.5, 0, 0.5, 0.5};
  const std::vector<Row> rows = {
      // The top-right quarter of a 1920 × 1080 canvas fills a 1920 × 1080 view.
      {1920, 1080, topRight, 1920, 1080, {960, 0, 0, 540, 1920, 1080}},
      {3840, 2160, topRight, 1920, 1080, {1920, 0, 0, 1080, 1920, 1080}},
      // Crop edges stay even.
      {1000, 500, CropRect{1 / 3.0, 0.25, 1 / 3.0, 0.5}, 640, 480, {332, 124, 336, 126, 640, 480}},
      // A crop reaching past the picture is held inside it.
      {1920, 1080, CropRect{0.9, 0.9, 0.5, 0.5}, 100, 100, {1728, 972, 0, 0, 100, 100}},
      // Fit keeps the aspect ratio, on black.
      {1920, 1080, std::nullopt, 1000, 1000, {0, 0, 0, 0, 1000, 562}},
      {1920, 1080, std::nullopt, 1080, 1920, {0, 0, 0, 0, 1080, 608}},
      {1920, 1080, std::nullopt, 0, 0, {0, 0, 0, 0, 1920, 1080}},
  };
  for (const Row& r : rows) {
    Geometry g = platform::stage::geometryFor(r.vw, r.vh, r.crop, r.ow, r.oh);
    EXPECT_EQ(g, r.expected) << r.vw << "x" << r.vh << " -> " << g.left << "," << g.top << ","
                             << g.right << "," << g.bottom << " " << g.width << "x" << g.height;
  }
}

}  // namespace
