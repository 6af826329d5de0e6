#pragma once

// The figure's bounding box and the grid cells (1 cm voxels, 2 cm ground cells) the
// post-processing sorts points into.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "models3d/Geometry.h"

namespace models3d::PhotogrammetryCore {

// ⌊value / size⌋ (32-bit division) as a 32-bit cell index. None for a non-finite value or one
// whose cell lies outside the 32-bit range: such a point has no cell and is skipped.
inline std::optional<std::int32_t> cellIndex(float value, float size) {
  const double cell = std::floor(static_cast<double>(value / size));
  if (!(cell >= std::numeric_limits<std::int32_t>::min() &&
        cell <= std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(cell);
}

// The smallest axis-aligned box around the figure, per axis over the finite components only.
// Without points it is empty (min +FLT_MAX, max −FLT_MAX), so every point lies outside.
struct FigureBox {
  Vec3f min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max()};
  Vec3f max{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
            -std::numeric_limits<float>::max()};

  static FigureBox of(std::span<const Vec3f> points);
  FigureBox widened(float by) const {
    return {{min.x - by, min.y - by, min.z - by}, {max.x + by, max.y + by, max.z + by}};
  }
  // Bounds included; a NaN coordinate is never inside.
  bool contains(const Vec3f& p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z &&
           p.z <= max.z;
  }
  bool containsXZ(const Vec3f& p) const {
    return !(p.x < min.x || p.x > max.x || p.z < min.z || p.z > max.z);
  }
};

}  // namespace models3d::PhotogrammetryCore
