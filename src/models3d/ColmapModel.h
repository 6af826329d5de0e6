#pragma once

// A COLMAP reconstruction as its text export describes it (cameras.txt, images.txt): the
// cameras' intrinsics and every registered image's pose.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "models3d/Geometry.h"

namespace models3d::colmap {

struct Camera {
  int id = 0;
  std::string model;
  int width = 0;
  int height = 0;
  double fx = 0, fy = 0, cx = 0, cy = 0;  // distortion parameters are not kept
};

struct Image {
  int id = 0;
  int cameraId = 0;
  std::string name;
  Mat3d rotation;  // world to camera
  Vec3d translation;
  // The camera centre in the reconstruction's frame: −Rᵀ t.
  Vec3d centre() const;
};

struct Model {
  std::map<int, Camera> cameras;
  std::vector<Image> images;  // in the file's order
};

// Reads `folder`/cameras.txt and `folder`/images.txt. Throws std::runtime_error (German) for
// a missing or malformed file.
Model readText(const std::filesystem::path& folder);

// The rotation of the unit quaternion (w, x, y, z).
Mat3d rotationOf(double w, double x, double y, double z);

}  // namespace models3d::colmap
