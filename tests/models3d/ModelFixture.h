#pragma once

// Small models, images and files for the 3D tests, made in code.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "models3d/Geometry.h"
#include "models3d/Image.h"
#include "models3d/Mesh.h"
#include "support/TempDir.h"

namespace fixture {

using models3d::Image;
using models3d::Mesh;
using models3d::Vec2f;
using models3d::Vec3f;

// The rotation by `angle` radians about `axis` (any length but zero).
models3d::Mat3d axisAngle(models3d::Vec3d axis, double angle);

// A mesh with one triangle submesh over the given vertices (normals optional).
Mesh meshOf(std::vector<Vec3f> positions, std::vector<Vec2f> uvs,
            std::vector<std::uint32_t> indices, std::vector<Vec3f> normals = {},
            int indexType = 32);

// The centres of a w × d block of 2 cm ground cells from the origin, at height y.
std::vector<Vec3f> cellCentres(int w, int d, float y);

// A "Q3D2" file read back by its documented layout.
struct Q3D2 {
  std::string magic;
  std::uint32_t triangles = 0;
  std::vector<float> positions;  // 9 per triangle
  std::vector<float> normals;    // 9 per triangle
  std::vector<float> uvs;        // 6 per triangle
};
// Fails the current test (and returns what it could read) when the size is not 8 + 96 · T.
Q3D2 readQ3D2(const std::vector<std::uint8_t>& bytes);

// An image of one colour with `mark` painted into the given pixel rectangle.
Image solidImage(int width, int height, std::uint32_t rgb);
void paint(Image& image, int x0, int y0, int x1, int y1, std::uint32_t rgb);
std::uint32_t pixel(const Image& image, int x, int y);

std::vector<std::uint8_t> jpegBytes(const Image& image, int quality = 95);
std::vector<std::uint8_t> pngBytes(const Image& image);
Image decodeJPEG(const std::vector<std::uint8_t>& bytes);

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder : public testsupport::TempDir {
 public:
  std::filesystem::path write(const std::string& name, const std::string& text) const;
  std::filesystem::path write(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const;
};

}  // namespace fixture
