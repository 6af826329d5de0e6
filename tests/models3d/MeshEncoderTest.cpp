/*
 * Encodes small hand-made meshes with encodeMesh and checks the resulting bytes. Most tests read
 * the file back through readQ3D2 and compare its position, normal and texture coordinate sections
 * with values worked out by hand; others compare whole files or just the triangle count. Placement
 * comes from an Alignment, and an optional point test decides which corners are kept. The last
 * test covers meshes that must end in a noMesh failure instead of a file.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "models3d/Failure.h"
#include "models3d/MeshEncoder.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;
using fixture::meshOf;
using fixture::readQ3D2;

namespace {

// Rotation by 90° about y (x → −z, z → x), scale 2, lifted by 1 m.
Alignment quarterTurn() {
  Alignment a;
  a.scale = 2;
  // The columns are the images of the x, y and z axes. Scale and rotation come before the
  // translation: (1, 0, 0) becomes (0, 0, −2) and then (0, 1, −2).
  a.rotation.columns = {Vec3d{0, 0, -1}, Vec3d{0, 1, 0}, Vec3d{1, 0, 0}};
  a.translation = {0, 1, 0};
  return a;
}

// Takes three corners of three floats, so a triangle starts at nine times its number. This fits
// the position and normal sections but not the texture coordinates, which have six floats per
// triangle.
std::vector<Vec3f> corners(const fixture::Q3D2& file, const std::vector<float>& section,
                           std::size_t triangle) {
  (void)file;
  std::vector<Vec3f> out;
  for (std::size_t c = 0; c < 3; ++c) {
    const float* f = &section[triangle * 9 + c * 3];
    out.push_back({f[0], f[1], f[2]});
  }
  return out;
}

void expectNear(Vec3f a, Vec3f b) {
  EXPECT_NEAR(a.x, b.x, 1e-6);
  EXPECT_NEAR(a.y, b.y, 1e-6);
  EXPECT_NEAR(a.z, b.z, 1e-6);
}

}  // namespace

TEST(MeshEncoder, OneTriangleIsHundredAndFourBytesInWorldFrameWithUvsBitForBit) {
  const float nanWithPayload = std::bit_cast<float>(0x7fc01234u);
  const float denormal = std::numeric_limits<float>::denorm_min();
  // Values that arithmetic or a plain comparison would blur: −0 equals 0, a NaN is unequal even to
  // itself, and 1.0000001 is the float next above 1. Hence the comparison of bit patterns further
  // down.
  const std::vector<Vec2f> uvs{{-0.0f, 1.0000001f}, {denormal, 0.25f}, {nanWithPayload, 0.75f}};
  const Mesh mesh = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, uvs, {0, 1, 2});

  const EncodedMesh out = encodeMesh(mesh, std::nullopt, quarterTurn());
  // 8 bytes of header plus 96 for the triangle: 36 for positions, 36 for normals and 24 for
  // texture coordinates.
  ASSERT_EQ(out.bytes.size(), 104u);
  EXPECT_EQ(out.triangles, 1);
  const auto file = readQ3D2(out.bytes);
  EXPECT_EQ(file.magic, "Q3D2");
  EXPECT_EQ(file.triangles, 1u);
  const auto w = corners(file, file.positions, 0);
  expectNear(w[0], {0, 1, 0});
  expectNear(w[1], {0, 1, -2});
  expectNear(w[2], {2, 1, 0});
  // Without stored normals every corner gets the face normal of the placed triangle.
  for (const Vec3f& n : corners(file, file.normals, 0)) expectNear(n, {0, -1, 0});
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(file.uvs[2 * i]),
              std::bit_cast<std::uint32_t>(uvs[i].u));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(file.uvs[2 * i + 1]),
              std::bit_cast<std::uint32_t>(uvs[i].v));
  }
}

TEST(MeshEncoder, NormalsAreRotatedNotScaledAndDegenerateFacesPointUp) {
  // Triangle 0 has stored normals (one of them zero: it falls back to the face normal);
  // triangle 1 is degenerate (two equal corners).
  const std::vector<Vec3f> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  const std::vector<Vec3f> normals{{0, 0, 3}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}};
  // Vertices 1 and 3 share the position (1, 0, 0), so the second triangle has no area although its
  // indices differ.
  const Mesh withNormals = meshOf(positions, std::vector<Vec2f>(4), {0, 1, 2, 0, 1, 3}, normals);
  const Mesh without = meshOf(positions, std::vector<Vec2f>(4), {0, 1, 2, 0, 1, 3});

  const auto a = readQ3D2(encodeMesh(withNormals, std::nullopt, quarterTurn()).bytes);
  const auto n0 = corners(a, a.normals, 0);
  expectNear(n0[0], {1, 0, 0});   // (0, 0, 3) rotated, unit length
  expectNear(n0[1], {0, 0, -1});  // (1, 0, 0) rotated
  // A zero normal falls back to the face normal of the placed corners (0,1,0), (0,1,-2), (0,3,0).
  expectNear(n0[2], {1, 0, 0});

  const auto b = readQ3D2(encodeMesh(without, std::nullopt, quarterTurn()).bytes);
  // The cross product of a triangle without area is zero and has no direction, so up is written
  // instead. The triangle itself stays in the file.
  for (const Vec3f& n : corners(b, b.normals, 1)) expectNear(n, {0, 1, 0});
}

TEST(MeshEncoder, IndexWidthsGiveIdenticalFilesAndLeftoverIndicesAreChecked) {
  const std::vector<Vec3f> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Vec2f> uvs{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // Two triangles and one index too many. The extra index 3 is still valid because there are four
  // vertices.
  const std::vector<std::uint32_t> indices{0, 1, 2, 2, 1, 3, 3};
  std::vector<std::vector<std::uint8_t>> files;
  for (int type : {8, 16, 32}) {
    const EncodedMesh out =
        encodeMesh(meshOf(positions, uvs, indices, {}, type), std::nullopt, Alignment{});
    EXPECT_EQ(out.triangles, 2) << type;  // the seventh index is left over
    files.push_back(out.bytes);
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[1], files[2]);
  // A type other than 16 or 32 reads 8-bit indices.
  EXPECT_EQ(encodeMesh(meshOf(positions, uvs, indices, {}, 0), std::nullopt, Alignment{}).bytes,
            files[0]);

  // The leftover seventh index must still name a vertex.
  EXPECT_THROW(encodeMesh(meshOf(positions, uvs, {0, 1, 2, 2, 1, 3, 4}), std::nullopt, Alignment{}),
               Failure);
}

TEST(MeshEncoder, ARejectedCornerDropsItsTriangleFromAllThreeSections) {
  // Three triangles; the middle one has its second corner at x = 5.
  const std::vector<Vec3f> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {1, 1, 0}};
  const std::vector<Vec2f> uvs{{0.1f, 0}, {0.2f, 0}, {0.3f, 0}, {0.4f, 0}, {0.5f, 0}};
  const Mesh mesh = meshOf(positions, uvs, {0, 1, 2, 2, 3, 4, 1, 4, 2});
  std::vector<float> asked;
  const PointTest test = [&asked](const Vec3f& w) {
    // Records the order of the questions. With the identity alignment the placed x equals the x of
    // the vertex.
    asked.push_back(w.x);
    return w.x < 4;
  };
  const EncodedMesh out = encodeMesh(mesh, test, Alignment{});
  EXPECT_EQ(out.triangles, 2);
  const auto file = readQ3D2(out.bytes);
  EXPECT_EQ(file.triangles, 2u);
  // Triangle 0 and triangle 2 stay, in index order.
  EXPECT_EQ(file.uvs, (std::vector<float>{0.1f, 0, 0.2f, 0, 0.3f, 0, 0.2f, 0, 0.5f, 0, 0.3f, 0}));
  // Triangle 1 of the file is triangle 2 of the mesh, since the one between them was dropped; its
  // second corner is vertex 4.
  expectNear(corners(file, file.positions, 1)[1], {1, 1, 0});
  // The third corner of the rejected triangle is never asked.
  EXPECT_EQ(asked, (std::vector<float>{0, 1, 0, 0, 5, 1, 1, 0}));

  // Everything trimmed away is a valid, empty file.
  const EncodedMesh none =
      encodeMesh(mesh, PointTest([](const Vec3f&) { return false; }), Alignment{});
  // Trimming everything is no failure, unlike a mesh that has too few indices for one triangle
  // from the start.
  EXPECT_EQ(none.triangles, 0);
  EXPECT_EQ(none.bytes, (std::vector<std::uint8_t>{'Q', '3', 'D', '2', 0, 0, 0, 0}));
}

TEST(MeshEncoder, ATriangleWithABrokenVertexIsDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The second triangle uses the NaN vertex and is dropped even though no point test is given.
  const Mesh mesh = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}}, std::vector<Vec2f>(4),
                           {0, 1, 2, 0, 3, 2});
  EXPECT_EQ(encodeMesh(mesh, std::nullopt, Alignment{}).triangles, 1);
}

TEST(MeshEncoder, RejectsMeshesItCannotWrite) {
  const std::vector<Vec3f> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Vec2f> uv(3);
  struct Case {
    std::string name;
    Mesh mesh;
  };
  std::vector<Case> cases;
  cases.push_back({"no positions", meshOf({}, uv, {0, 1, 2})});
  // meshOf takes the count from the positions, here 0. Setting it to 3 keeps the indices in range,
  // so that the missing positions are the only thing wrong.
  cases.back().mesh.vertexCount = 3;
  cases.push_back({"no texture coordinates", meshOf(p, {}, {0, 1, 2})});
  cases.push_back({"no submesh", meshOf(p, uv, {0, 1, 2})});
  cases.back().mesh.submeshes.clear();
  cases.push_back({"lines", meshOf(p, uv, {0, 1, 2})});
  cases.back().mesh.submeshes[0].geometryType = Submesh::Geometry::lines;
  cases.push_back({"two indices", meshOf(p, uv, {0, 1})});
  // Three vertices allow indices 0 to 2, so 3 is the first invalid one.
  cases.push_back({"index at the vertex count", meshOf(p, uv, {0, 1, 3})});
  for (const Case& c : cases) {
    try {
      encodeMesh(c.mesh, std::nullopt, Alignment{});
      // Reached only when nothing was thrown. It marks the test as failed but lets the remaining
      // cases run.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), Failure::Kind::noMesh) << c.name;
      EXPECT_EQ(f.text(), "noMesh") << c.name;
      EXPECT_FALSE(f.detail().empty()) << c.name;
    }
  }
}
