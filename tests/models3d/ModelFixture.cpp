/*
 * Builds the meshes, point grids, images and files that the 3D tests feed to the code under test,
 * and reads encoded meshes back. The image helpers share one layout: three bytes per pixel in the
 * order red, green, blue, row after row without padding, with colours passed as 0xRRGGBB. The Q3D2
 * reader checks the size of the data before it touches a section, so a damaged file shows up as a
 * test failure and not as a read past the end.
 */
#include "ModelFixture.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "ImageFiles.h"
#include "platform/image/ImageDecoding.h"

namespace fixture {

// Rodrigues' formula, written column by column, after the axis is brought to unit length. For the
// axis (0, 1, 0) and 90° (c = 0, s = 1, t = 1) the columns are (0, 0, −1), (0, 1, 0) and (1, 0,
// 0). A zero axis would divide by zero.
models3d::Mat3d axisAngle(models3d::Vec3d axis, double angle) {
  const models3d::Vec3d a = (1 / std::sqrt(dot(axis, axis))) * axis;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  models3d::Mat3d r;
  r.columns[0] = {t * a.x * a.x + c, t * a.x * a.y + s * a.z, t * a.x * a.z - s * a.y};
  r.columns[1] = {t * a.x * a.y - s * a.z, t * a.y * a.y + c, t * a.y * a.z + s * a.x};
  r.columns[2] = {t * a.x * a.z + s * a.y, t * a.y * a.z - s * a.x, t * a.z * a.z + c};
  return r;
}

Mesh meshOf(std::vector<Vec3f> positions, std::vector<Vec2f> uvs,
            std::vector<std::uint32_t> indices, std::vector<Vec3f> normals, int indexType) {
  Mesh mesh;
  // Must come before the move below, which takes the elements out of the parameter.
  mesh.vertexCount = positions.size();
  mesh.positions = std::move(positions);
  mesh.texcoords = std::move(uvs);
  mesh.normals = std::move(normals);
  models3d::Submesh submesh;
  submesh.indices = models3d::IndexBuffer::pack(indices, indexType);
  mesh.submeshes.push_back(std::move(submesh));
  return mesh;
}

std::vector<Vec3f> cellCentres(int w, int d, float y) {
  std::vector<Vec3f> points;
  for (int z = 0; z < d; ++z) {
    // x runs fastest. The first centre is at 0.01 and the next at 0.03, half a cell in from the
    // edges.
    for (int x = 0; x < w; ++x) points.push_back({0.02f * x + 0.01f, y, 0.02f * z + 0.01f});
  }
  return points;
}

Q3D2 readQ3D2(const std::vector<std::uint8_t>& bytes) {
  Q3D2 file;
  if (bytes.size() < 8) {
    ADD_FAILURE() << "shorter than the header: " << bytes.size();
    return file;
  }
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  file.magic.assign(bytes.begin(), bytes.begin() + 4);
  file.triangles = u32(4);
  // The count is widened first, since 96 times a large 32-bit count would wrap around and could
  // match a wrong size.
  if (bytes.size() != 8 + 96 * static_cast<std::size_t>(file.triangles)) {
    ADD_FAILURE() << "size " << bytes.size() << " for " << file.triangles << " triangles";
    return file;
  }
  auto floats = [&](std::size_t at, std::size_t count, std::vector<float>& out) {
    // Copies the bit pattern, so NaN payloads and negative zeros reach the tests unchanged.
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::bit_cast<float>(u32(at + 4 * i)));
  };
  const std::size_t t = file.triangles;
  // The sections follow each other and are not interleaved by triangle. For one triangle they
  // start at bytes 8, 44 and 80, and the file ends at 104.
  floats(8, 9 * t, file.positions);
  floats(8 + 36 * t, 9 * t, file.normals);
  floats(8 + 72 * t, 6 * t, file.uvs);
  return file;
}

Image solidImage(int width, int height, std::uint32_t rgb) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  paint(image, 0, 0, width, height, rgb);
  return image;
}

// The right and lower bounds x1 and y1 are excluded. Nothing is clipped, so the rectangle must lie
// inside the image.
void paint(Image& image, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
      p[0] = static_cast<std::uint8_t>(rgb >> 16);
      p[1] = static_cast<std::uint8_t>(rgb >> 8);
      p[2] = static_cast<std::uint8_t>(rgb);
    }
  }
}

std::uint32_t pixel(const Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

std::vector<std::uint8_t> jpegBytes(const Image& image, int quality) {
  return imagefiles::jpegBytes(image, quality);
}

std::vector<std::uint8_t> pngBytes(const Image& image) { return imagefiles::pngBytes(image); }

Image decodeJPEG(const std::vector<std::uint8_t>& bytes) {
  return platform::image::decodeImage(bytes);
}

std::filesystem::path TempFolder::write(const std::string& name, const std::string& text) const {
  const auto file = path() / name;
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the path is returned. An existing file of that name is replaced; a subfolder in the name must
  // already exist.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::filesystem::path TempFolder::write(const std::string& name,
                                        const std::vector<std::uint8_t>& bytes) const {
  const auto file = path() / name;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return file;
}

}  // namespace fixture
