#pragma once

// The photos and cameras of a small 3D job, made in code: noise JPEGs and a ring of cameras.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "models3d/Geometry.h"

namespace fixture {

// A JPEG of noise, different for every `seed`, well above 1000 bytes.
inline std::string photo(int seed) {
  Image image = solidImage(48, 48, 0);
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (auto& byte : image.rgb) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  auto bytes = jpegBytes(image);
  return {bytes.begin(), bytes.end()};
}

// The camera of capture position k: a ring of 1 m around the origin, rising slowly.
inline models3d::Vec3d cameraAt(std::int64_t k) {
  const double a = 0.45 * static_cast<double>(k);
  return {std::cos(a), 1.2 + 0.02 * static_cast<double>(k), std::sin(a)};
}

inline std::vector<double> transformAt(models3d::Vec3d c) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, c.x, c.y, c.z, 1};
}

}  // namespace fixture
