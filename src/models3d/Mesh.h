#pragma once

// A model as the 3D code works on it: one vertex list with parallel attributes, and submeshes
// that pick triangles out of it through an index buffer (the shape the photogrammetry engine's
// model files have once they are read).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "models3d/Geometry.h"
#include "models3d/Image.h"

namespace models3d {

// Indices stored as 8-, 16- or 32-bit little-endian unsigned integers.
class IndexBuffer {
 public:
  IndexBuffer() = default;
  // `indexType` 16 reads 16-bit, 32 reads 32-bit, any other value 8-bit indices. A trailing
  // part of an index in `bytes` is ignored.
  IndexBuffer(int indexType, std::vector<std::uint8_t> bytes);
  // Packs `indices` at the given width (values are truncated to it).
  static IndexBuffer pack(std::span<const std::uint32_t> indices, int indexType);

  int width() const { return width_; }
  std::size_t count() const { return bytes_.size() / static_cast<std::size_t>(width_ / 8); }
  std::uint32_t operator[](std::size_t i) const;

 private:
  int width_ = 32;
  std::vector<std::uint8_t> bytes_;
};

struct Material {
  std::string name;
  // The decoded base-colour texture; null when the material has none or it did not decode
  // (then `baseColorProblem` says why, in German).
  std::shared_ptr<const Image> baseColor;
  std::string baseColorProblem;
};

struct Submesh {
  enum class Geometry { triangles, lines, points };
  Geometry geometryType = Geometry::triangles;
  IndexBuffer indices;
  std::shared_ptr<const Material> material;
};

struct Mesh {
  std::size_t vertexCount = 0;
  // Each attribute has `vertexCount` entries, or is empty when the mesh does not have it.
  std::vector<Vec3f> positions;
  std::vector<Vec3f> normals;
  std::vector<Vec2f> texcoords;
  std::vector<Submesh> submeshes;

  bool hasPositions() const { return positions.size() == vertexCount && vertexCount > 0; }
  bool hasNormals() const { return normals.size() == vertexCount && vertexCount > 0; }
  bool hasTexcoords() const { return texcoords.size() == vertexCount && vertexCount > 0; }
};

}  // namespace models3d
