#pragma once

// The "Q3D2" mesh file: "Q3D2", the triangle count T (u32), then 9·T position floats, 9·T
// normal floats and 6·T texture-coordinate floats, all little-endian, 8 + 96·T bytes. Triangles
// are unindexed: every corner carries its own position (world frame), unit normal and uv.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "models3d/Alignment.h"
#include "models3d/Mesh.h"

namespace models3d::PhotogrammetryCore {

// Answers whether a world point may stay in the model.
using PointTest = std::function<bool(const Vec3f&)>;

struct EncodedMesh {
  std::vector<std::uint8_t> bytes;
  std::int64_t triangles = 0;
};

// Writes the first submesh's triangles, every corner mapped into the world frame with
// `alignment` (its rms is not used), dropping each triangle with a corner `test` rejects.
// Throws Failure noMesh when positions or texture coordinates are missing, there is no
// triangle submesh, it has fewer than 3 indices, an index is out of range, or the triangle
// count does not fit 32 bits.
EncodedMesh encodeMesh(const Mesh& mesh, const std::optional<PointTest>& test,
                       const Alignment& alignment);

}  // namespace models3d::PhotogrammetryCore
