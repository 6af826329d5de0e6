#pragma once

// A small ray-traced scene for the photogrammetry tests: a box and a sphere with noisy solid
// textures on a textured floor, photographed from cameras on a ring around them. World frame
// in metres, y up; the floor is y = 0.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct SceneView {
  std::string jpeg;                  // the photo
  std::array<double, 16> transform;  // camera to world, column order; position in 12, 13, 14
};

struct SyntheticScene {
  int width = 320;
  int height = 240;
  double focal = 300;  // pixels
  // Box: centre x, z and half size; it stands on the floor. Sphere: centre and radius.
  double boxX = -0.06, boxZ = 0.0, boxHalf = 0.05;
  double sphereX = 0.07, sphereY = 0.05, sphereZ = 0.03, sphereRadius = 0.05;

  // `count` views on a ring of `radius` at `height`, looking at the objects.
  std::vector<SceneView> render(int count, double radius = 0.42, double cameraHeight = 0.28) const;
  // Points on the box's and the sphere's surfaces above the floor (the job's figure).
  std::vector<std::array<float, 3>> figure(int count) const;
  // The colour of the scene's surface at a world point (before shading), 0xRRGGBB.
  std::uint32_t albedo(double x, double y, double z) const;
};

}  // namespace testsupport
