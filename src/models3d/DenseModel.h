#pragma once

// The model pass's library work, on a COLMAP reconstruction of undistorted photos: depth from
// neighbouring photo pairs, fused into one coloured point cloud, meshed and textured.
// Synchronous and heavy: runs on a worker.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "models3d/ColmapModel.h"
#include "models3d/Geometry.h"
#include "models3d/PhotogrammetryEngine.h"

namespace models3d::dense {

// Points in the reconstruction's frame with their colour and the centre of the camera that
// saw them.
struct PointCloud {
  std::vector<Vec3d> points;
  std::vector<Vec3d> colours;  // 0 … 1
  std::vector<Vec3d> seenFrom;
};

// Depth of every photo against its next one in capture order (stereo on the rectified pair),
// kept inside `box` when one is given. `images` is the undistorted photos' folder.
PointCloud depthPoints(const colmap::Model& model, const std::filesystem::path& images,
                       const std::optional<PhotogrammetryCore::BoundingBox>& box,
                       PhotogrammetryCore::Detail detail);

// Fuses, meshes, crops to `box`, builds a texture atlas and writes `modelFile` (OBJ) with its
// MTL and JPEG texture beside it. Throws std::runtime_error (German) when nothing is left.
void meshAndTexture(const PointCloud& cloud,
                    const std::optional<PhotogrammetryCore::BoundingBox>& box,
                    PhotogrammetryCore::Detail detail, const std::filesystem::path& modelFile);

}  // namespace models3d::dense
