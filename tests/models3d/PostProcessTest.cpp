/*
 * Runs postProcess from a mesh, a camera alignment and figure points to either a Built or a thrown
 * Failure, and checks alignMm's rounding beside it. flatScene supplies the input; triangle count
 * and covered ground cells are set separately, so a test can move one limit while the other stays
 * put. capturedSummary wraps calls that may print the summary line, which some tests compare word
 * for word and others only keep out of the test log.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "models3d/Failure.h"
#include "models3d/PostProcess.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string capturedSummary(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  try {
    run();
  } catch (...) {
    // gtest allows one stdout capture at a time, so it has to end here before the exception
    // leaves; otherwise the next CaptureStdout would abort the test program.
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

// A flat model at height 0.05 and its figure: `triangles` small triangles in the first ground
// cell plus one vertex in each of `covered` cells of a `cells`-cell block. The figure holds every
// vertex of the model plus the centres of all cells, so the figure fit finds the model in place.
struct FlatScene {
  Mesh mesh;
  std::vector<Vec3f> figure;
};

// `covered` must lie between 0 and cellsWide · cellsDeep, because it is used as an offset into the
// cell centres.
FlatScene flatScene(int triangles, int cellsWide, int cellsDeep, int covered) {
  FlatScene s;
  std::vector<Vec3f> positions;
  std::vector<std::uint32_t> indices;
  for (int t = 0; t < triangles; ++t) {
    // Triangles start 0.0003 apart and are 0.00002 wide, so neighbours never touch. Number 499
    // starts at 0.001 + 0.1497 = 0.1507.
    const float x = 0.001f + 0.0003f * static_cast<float>(t);
    // Taken before the insert, so it is the index of the first of the three new vertices.
    const auto base = static_cast<std::uint32_t>(positions.size());
    positions.insert(positions.end(),
                     {{x, 0.05f, 0.001f}, {x + 0.00002f, 0.05f, 0.001f}, {x, 0.05f, 0.003f}});
    indices.insert(indices.end(), {base, base + 1, base + 2});
  }
  const auto centres = fixture::cellCentres(cellsWide, cellsDeep, 0.05f);
  // These vertices belong to no triangle: they raise the ground coverage without changing the
  // triangle count.
  positions.insert(positions.end(), centres.begin(), centres.begin() + covered);
  s.figure = positions;
  // The cells the model leaves out go into the figure alone, which makes them count as uncovered.
  s.figure.insert(s.figure.end(), centres.begin() + covered, centres.end());
  s.mesh =
      fixture::meshOf(positions, std::vector<Vec2f>(positions.size(), Vec2f{0.5f, 0.5f}), indices);
  auto material = std::make_shared<Material>();
  material->baseColor = std::make_shared<const Image>(fixture::solidImage(8, 4, 0x00FF00));
  s.mesh.submeshes[0].material = material;
  return s;
}

}  // namespace

TEST(PostProcess, AlignMmRoundsHalvesAwayFromZero) {
  // Metres in, millimetres with one decimal out: 0.00005 m is 0.05 mm and rounds up to 0.1, while
  // 0.04 mm drops to 0.
  EXPECT_EQ(alignMm(0.00005), 0.1);
  EXPECT_EQ(alignMm(0.00004), 0);
  EXPECT_EQ(alignMm(0.01234), 12.3);
}
TEST(PostProcess, NeedsFiveHundredTrianglesAndThreeQuartersOfTheFootprint) {
  struct Case {
    std::string name;
    int triangles;
    int covered;  // of 100 × 100 cells
    // Empty means that postProcess has to succeed.
    std::optional<Failure::Kind> failure;
    double value;
    // Whether the summary line is printed: too few triangles fail before it, an incomplete
    // footprint only after it.
    bool summary;
  };
  const Case cases[] = {
      {"500 triangles, 7500 of 10000 cells", 500, 7500, std::nullopt, 0, true},
      {"499 triangles", 499, 10000, Failure::Kind::noMesh, 0, false},
      {"7499 of 10000 cells", 500, 7499, Failure::Kind::incomplete, 0.7499, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlatScene scene = flatScene(c.triangles, 100, 100, c.covered);
    Alignment camera;
    camera.rms = 0.00123;
    std::optional<Built> built;
    std::optional<Failure> failure;
    const std::string out = capturedSummary([&] {
      // Caught inside the captured call, because capturedSummary discards the output when an
      // exception passes through it, and the incomplete case still needs that output.
      try {
        built = postProcess(scene.mesh, camera, scene.figure, std::nullopt);
      } catch (const Failure& f) {
        failure = f;
      }
    });
    EXPECT_EQ(!out.empty(), c.summary) << out;
    if (c.failure) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->kind(), *c.failure);
      EXPECT_EQ(failure->value(), c.value);
      continue;
    }
    ASSERT_TRUE(built) << (failure ? failure->text() : "");
    EXPECT_EQ(built->triangles, 500);
    // 8 bytes plus 96 for each triangle: 48,008 bytes for 500.
    EXPECT_EQ(built->mesh.size(), 8u + 96 * 500);
    EXPECT_EQ(built->alignMm, 1.2);
    EXPECT_EQ(out,
              "[3D v2] 500 Dreiecke, Maßstab 1.000 → 1.000, Kameras 1.2 mm, Grundfläche 75 %\n");
    const Image texture = fixture::decodeJPEG(built->texture);
    EXPECT_EQ(texture.width, 8);
    EXPECT_EQ(texture.height, 4);
  }
}

// 99 points are one short of the 100 from which makeTriangleFilter returns a filter. Coverage is
// still reported, here as 0 %, but does not lead to a failure.
TEST(PostProcess, ASmallFigureNeitherFitsNorTrimsNorFailsAsIncomplete) {
  FlatScene scene = flatScene(500, 20, 20, 0);
  scene.figure.assign(99, Vec3f{5, 5, 5});  // far from the model
  Alignment camera;
  // Any fit to the figure could change the scale; the same 1.250 on both sides of the arrow shows
  // that none took place.
  camera.scale = 1.25;
  const std::string out = capturedSummary([&] {
    const Built built = postProcess(scene.mesh, camera, scene.figure, std::nullopt);
    EXPECT_EQ(built.triangles, 500);
  });
  EXPECT_EQ(out, "[3D v2] 500 Dreiecke, Maßstab 1.250 → 1.250, Kameras 0.0 mm, Grundfläche 0 %\n");
}

TEST(PostProcess, FailsWithoutTextureAndOnAnUnusableCameraAlignment) {
  FlatScene scene = flatScene(500, 4, 4, 16);
  // A material without a base colour, for which extractTexture returns null.
  scene.mesh.submeshes[0].material = std::make_shared<Material>();
  try {
    capturedSummary([&] { postProcess(scene.mesh, Alignment{}, scene.figure, std::nullopt); });
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), Failure::Kind::noTexture);
  }

  struct Case {
    std::string name;
    Alignment camera;
  };
  // Each case starts from a default alignment and spoils it. The scene still has no texture, so
  // getting badAlignment instead of noTexture also proves that the alignment is checked first.
  std::vector<Case> cases(4);
  cases[0] = {"scale 0", {}};
  cases[0].camera.scale = 0;
  cases[1] = {"mirroring scale", {}};
  cases[1].camera.scale = -1;
  cases[2] = {"NaN rotation", {}};
  cases[2].camera.rotation.columns[1].y = std::numeric_limits<double>::quiet_NaN();
  cases[2].camera.rms = std::numeric_limits<double>::quiet_NaN();
  cases[3] = {"infinite translation", {}};
  cases[3].camera.translation.x = INFINITY;
  for (const Case& c : cases) {
    try {
      postProcess(scene.mesh, c.camera, scene.figure, std::nullopt);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), Failure::Kind::badAlignment) << c.name;
    }
  }
}

TEST(PostProcess, NaNVerticesNeitherStopTheWorkNorReachTheFile) {
  FlatScene scene = flatScene(500, 10, 10, 100);
  scene.mesh.positions.push_back({kNaN, 0.05f, 0});
  scene.mesh.positions.push_back({0.01f, kNaN, 0.01f});
  // Texture coordinates and vertexCount have to grow with the positions, since all three describe
  // the same vertices.
  scene.mesh.texcoords.resize(scene.mesh.positions.size());
  scene.mesh.vertexCount = scene.mesh.positions.size();
  // One more triangle that uses a broken vertex.
  std::vector<std::uint32_t> indices;
  // A reference to the buffer that is replaced below, so its indices are copied out before the
  // assignment.
  const auto& old = scene.mesh.submeshes[0].indices;
  for (std::size_t i = 0; i < old.count(); ++i) indices.push_back(old[i]);
  const auto n = static_cast<std::uint32_t>(scene.mesh.vertexCount);
  // n - 1 is the last vertex added, the one with a NaN height.
  indices.insert(indices.end(), {0, 1, n - 1});
  scene.mesh.submeshes[0].indices = IndexBuffer::pack(indices, 32);
  scene.figure.push_back({kNaN, kNaN, kNaN});

  std::optional<Built> built;
  // Ground 0 puts the cut at -0.002, well below the model at 0.05, so the cut itself removes
  // nothing.
  capturedSummary([&] { built = postProcess(scene.mesh, Alignment{}, scene.figure, 0.0f); });
  ASSERT_TRUE(built);
  // 501 triangles went in; the one with the broken corner is dropped.
  EXPECT_EQ(built->triangles, 500);
  for (float f : fixture::readQ3D2(built->mesh).positions) ASSERT_TRUE(std::isfinite(f));
}

TEST(PostProcess, WithoutAModelGroundTheCutLiesTwoMillimetresBelowTheFigureGround) {
  // A flat model has no ground of its own; it lies at height 0.05.
  const FlatScene scene = flatScene(500, 4, 4, 16);
  std::optional<Built> built;
  // The cut is at 0.0519 - 0.002 = 0.0499, just under the model.
  capturedSummary([&] { built = postProcess(scene.mesh, Alignment{}, scene.figure, 0.0519f); });
  ASSERT_TRUE(built);
  EXPECT_EQ(built->triangles, 500);
  try {
    // Now the cut is at 0.0501, just above the model, and no triangle is left.
    postProcess(scene.mesh, Alignment{}, scene.figure, 0.0521f);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), Failure::Kind::noMesh);  // everything lies below the cut
  }
}
