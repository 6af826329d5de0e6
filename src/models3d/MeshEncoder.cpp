/*
 * Flattens an indexed mesh into the unindexed Q3D2 byte layout. encodeMesh validates the mesh,
 * maps and filters its triangles into three float lists, and writes the lists one after another
 * behind the header. The lists grow in step, so a triangle's position, normal and uv stay at
 * matching places.
 */
#include "models3d/MeshEncoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "models3d/Failure.h"

namespace models3d::PhotogrammetryCore {
namespace {

// A zero vector gives 0 / 0, so x becomes NaN; callers test x to notice that there is no
// direction.
Vec3f normalised(Vec3f v) {
  const float len = std::sqrt(dot(v, v));
  return {v.x / len, v.y / len, v.z / len};
}

void putU32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}

// Moves the caller's pointer forward, so successive calls append their blocks.
void putFloats(std::uint8_t*& out, const std::vector<float>& values) {
  for (float f : values) {
    putU32(out, std::bit_cast<std::uint32_t>(f));
    out += 4;
  }
}

}  // namespace

EncodedMesh encodeMesh(const Mesh& mesh, const std::optional<PointTest>& test,
                       const Alignment& alignment) {
  if (!mesh.hasPositions()) throw Failure::noMesh("Das Modell hat keine Eckpunkte.");
  if (!mesh.hasTexcoords()) throw Failure::noMesh("Das Modell hat keine Texturkoordinaten.");
  if (mesh.submeshes.empty()) throw Failure::noMesh("Das Modell hat kein Teilnetz.");
  const Submesh& submesh = mesh.submeshes.front();
  if (submesh.geometryType != Submesh::Geometry::triangles) {
    throw Failure::noMesh("Das erste Teilnetz besteht nicht aus Dreiecken.");
  }
  const IndexBuffer& indices = submesh.indices;
  const std::size_t indexCount = indices.count();
  if (indexCount < 3) throw Failure::noMesh("Das Modell hat weniger als 3 Indizes.");
  // Checks all indices up front, so the loop below can read positions, normals and texcoords
  // without checks. Left-over indices count too: of 7 indices, the seventh is checked although it
  // belongs to no triangle.
  for (std::size_t i = 0; i < indexCount; ++i) {
    if (indices[i] >= mesh.vertexCount) {
      throw Failure::noMesh("Index " + std::to_string(indices[i]) + " liegt außerhalb der " +
                            std::to_string(mesh.vertexCount) + " Eckpunkte.");
    }
  }
  const std::size_t maxTriangles = indexCount / 3;
  const bool withNormals = mesh.hasNormals();
  const Mat3f rotation32 = narrow(alignment.rotation);

  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> uvs;
  positions.reserve(maxTriangles * 9);
  normals.reserve(maxTriangles * 9);
  uvs.reserve(maxTriangles * 6);

  std::uint64_t triangles = 0;
  for (std::size_t k = 0; k < maxTriangles; ++k) {
    std::uint32_t corner[3];
    Vec3f w[3];
    for (int c = 0; c < 3; ++c) {
      corner[c] = indices[3 * k + static_cast<std::size_t>(c)];
      w[c] = narrow(alignment.apply(widen(mesh.positions[corner[c]])));
    }
    // A corner that is not a finite point (a broken vertex) cannot be drawn: drop its triangle.
    if (!isFinite(w[0]) || !isFinite(w[1]) || !isFinite(w[2])) continue;
    // The test sees world coordinates, and one rejected corner drops the whole triangle, so the
    // cut follows triangle edges. Skipping happens before anything is appended, which keeps the
    // three lists in step.
    if (test && !((*test)(w[0]) && (*test)(w[1]) && (*test)(w[2]))) continue;

    Vec3f face = normalised(cross(w[1] - w[0], w[2] - w[0]));
    // A triangle without area has no direction of its own and gets a fixed unit normal.
    if (!std::isfinite(face.x)) face = {0, 1, 0};
    for (int c = 0; c < 3; ++c) {
      positions.insert(positions.end(), {w[c].x, w[c].y, w[c].z});
      Vec3f n = face;
      if (withNormals) {
        // Directions take the rotation alone, without translation or scale. A normal that cannot
        // be normalised falls back to the face normal.
        const Vec3f rotated = normalised(rotation32 * mesh.normals[corner[c]]);
        if (std::isfinite(rotated.x)) n = rotated;
      }
      normals.insert(normals.end(), {n.x, n.y, n.z});
      const Vec2f uv = mesh.texcoords[corner[c]];
      uvs.insert(uvs.end(), {uv.u, uv.v});
    }
    ++triangles;
  }
  if (triangles > std::numeric_limits<std::uint32_t>::max()) {
    throw Failure::noMesh("Das Modell hat mehr Dreiecke, als das Netzformat fassen kann.");
  }

  EncodedMesh out;
  out.triangles = static_cast<std::int64_t>(triangles);
  // 96 bytes per triangle: 9 + 9 + 6 floats of 4 bytes. When no triangle is left, the result is
  // the 8-byte header with count 0, not a failure.
  out.bytes.resize(8 + 96 * triangles);
  std::uint8_t* p = out.bytes.data();
  std::memcpy(p, "Q3D2", 4);
  putU32(p + 4, static_cast<std::uint32_t>(triangles));
  p += 8;
  putFloats(p, positions);
  putFloats(p, normals);
  putFloats(p, uvs);
  return out;
}

}  // namespace models3d::PhotogrammetryCore
