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
const Vec3f kUp{0, 1, 0};

// n points at height y, spread over a 1 m square.
void addLayer(std::vector<Vec3f>& points, int n, float y) {
  for (int i = 0; i < n; ++i) {
    points.push_back({static_cast<float>(i % 17) * 0.05f, y, static_cast<float>(i / 17) * 0.05f});
  }
}

// n points spread evenly in height between lo and hi.
void addColumn(std::vector<Vec3f>& points, int n, float lo, float hi) {
  for (int i = 0; i < n; ++i) {
    points.push_back({0.3f, lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(n), 0.4f});
  }
}

// The centres of a w × d block of 2 cm ground cells from the origin, at height y.
std::vector<Vec3f> cellCentres(int w, int d, float y) {
  std::vector<Vec3f> points;
  for (int z = 0; z < d; ++z) {
    for (int x = 0; x < w; ++x) points.push_back({0.02f * x + 0.01f, y, 0.02f * z + 0.01f});
  }
  return points;
}

std::string capturedSummary(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  try {
    run();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Ground, FindsTheLowestDenseLayerOnlyWhereAHistogramMakesSense) {
  struct Case {
    std::string name;
    std::vector<Vec3f> points;
    float bin;
    std::optional<float> ground;  // expected, within 2 bins
  };
  std::vector<Case> cases;
  {
    Case c{"floor and object", {}, 0.001f, 0.2f};
    addLayer(c.points, 100, 0.2f);
    addColumn(c.points, 150, 0.25f, 0.6f);
    cases.push_back(c);
    Case stray = c;
    stray.name = "a few stray points below the floor";
    addLayer(stray.points, 3, 0.15f);
    cases.push_back(stray);
    Case broken = c;
    broken.name = "broken vertices are skipped";
    broken.points.insert(broken.points.begin(), {Vec3f{kNaN, 0, 0}, Vec3f{0, -INFINITY, 0}});
    cases.push_back(broken);
    Case small{"199 vertices", {}, 0.001f, std::nullopt};
    addLayer(small.points, 99, 0.2f);
    addColumn(small.points, 100, 0.25f, 0.6f);
    cases.push_back(small);
    for (float bin : {0.0f, -0.001f, INFINITY, kNaN}) {
      Case bad = c;
      bad.name = "bin size " + std::to_string(bin);
      bad.bin = bin;
      bad.ground = std::nullopt;
      cases.push_back(bad);
    }
  }
  {
    Case flat{"all at one height", {}, 0.001f, std::nullopt};
    addLayer(flat.points, 300, 0.2f);
    cases.push_back(flat);
    Case four{"span of four bins", {}, 0.001f, std::nullopt};
    addLayer(four.points, 200, 0.2f);
    addLayer(four.points, 100, 0.2025f);
    cases.push_back(four);
    Case five{"span of five bins", {}, 0.001f, 0.2f};
    addLayer(five.points, 200, 0.2f);
    addLayer(five.points, 100, 0.2035f);
    cases.push_back(five);
    Case tall{"100 m at 1 mm: too many bins", {}, 0.001f, std::nullopt};
    addLayer(tall.points, 200, 0.0f);
    addColumn(tall.points, 100, 1.0f, 101.0f);  // the highest at 100 m
    cases.push_back(tall);
  }
  for (const Case& c : cases) {
    const auto ground = findGround(c.points, kUp, c.bin);
    ASSERT_EQ(ground.has_value(), c.ground.has_value()) << c.name;
    if (ground) {
      EXPECT_NEAR(*ground, *c.ground, 2 * c.bin) << c.name;
    }
  }
}

TEST(Ground, IsKeptOnlyWhenThirtyPercentOfItsPointsLieOutsideTheFigure) {
  // The figure covers x and z from 0 to 1; the ground candidate lies at height 0.
  std::vector<Vec3f> figure{{0, 0.5f, 0}, {1, 0.5f, 1}};
  auto groundPoints = [](int outside, int inside) {
    std::vector<Vec3f> points;
    for (int i = 0; i < outside; ++i) points.push_back({1.5f, 0.001f, 0.5f});
    for (int i = 0; i < inside; ++i) points.push_back({0.5f, -0.001f, 0.5f});
    for (int i = 0; i < 50; ++i) points.push_back({1.5f, 0.3f, 0.5f});  // not near: ignored
    points.push_back({kNaN, 0, 0});
    return points;
  };
  const Alignment identity;
  const FigureBox box = FigureBox::of(figure);
  EXPECT_EQ(checkGround(groundPoints(30, 70), kUp, 0, identity, box), 0.0f);
  EXPECT_EQ(checkGround(groundPoints(29, 71), kUp, 0, identity, box), std::nullopt);
  EXPECT_EQ(checkGround(groundPoints(0, 0), kUp, 0, identity, box), std::nullopt);
  // With an empty figure every near point is outside.
  EXPECT_EQ(checkGround(groundPoints(0, 10), kUp, 0, identity, FigureBox::of({})), 0.0f);
}

TEST(FigureFit, RefinesScaleAndPositionTowardsTheFigure) {
  // The figure and the model sample the surface of the same 20 cm box at different places; the
  // camera fit got the scale 3 % and the position about a centimetre wrong.
  auto boxSurface = [](int n, unsigned seed) {
    std::vector<Vec3f> points;
    std::uint32_t state = seed;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<float>(state >> 8) / 16777216.0f * 0.2f;
    };
    for (int i = 0; i < n; ++i) {
      const float a = next(), b = next();
      switch (i % 6) {
        case 0:
          points.push_back({a, b, 0});
          break;
        case 1:
          points.push_back({a, b, 0.2f});
          break;
        case 2:
          points.push_back({a, 0, b});
          break;
        case 3:
          points.push_back({a, 0.2f, b});
          break;
        case 4:
          points.push_back({0, a, b});
          break;
        default:
          points.push_back({0.2f, a, b});
          break;
      }
    }
    return points;
  };
  const std::vector<Vec3f> figure = boxSurface(3000, 1);
  Alignment truth;
  truth.scale = 2;
  truth.translation = {0.5, 0.1, -0.3};
  std::vector<Vec3f> model;
  for (const Vec3f& q : boxSurface(4000, 2)) {
    model.push_back(narrow(0.5 * (widen(q) - truth.translation)));
  }
  Alignment camera = truth;
  camera.scale = 2 * 1.03;
  camera.translation = truth.translation + Vec3d{0.008, -0.005, 0.004};

  // The second figure spans metres (one stray point 3 m away), so its points are found by
  // another kind of lookup; the stray point also lets a few more samples into the search.
  std::vector<Vec3f> wide = figure;
  wide.push_back({3, 3, 3});
  for (const auto& f : {figure, wide}) {
    const Alignment fitted = compareFigure(camera, model, f, kUp, std::nullopt);
    EXPECT_NEAR(fitted.scale, 2, 0.01);
    EXPECT_NEAR(fitted.translation.x, 0.5, 0.002);
    EXPECT_NEAR(fitted.translation.y, 0.1, 0.002);
    EXPECT_NEAR(fitted.translation.z, -0.3, 0.002);
    EXPECT_EQ(fitted.rms, camera.rms);
    EXPECT_EQ(fitted.rotation, camera.rotation);
  }
}

TEST(FigureFit, LeavesTheAlignmentAloneWithoutEnoughPointsOrPairsOrAUsableScale) {
  Alignment camera;
  camera.scale = 1.5;
  camera.translation = {0.1, 0.2, 0.3};
  camera.rms = 0.004;
  std::vector<Vec3f> figure;
  for (int i = 0; i < 100; ++i) figure.push_back({0.001f * i, 0.5f, 0});
  std::vector<Vec3f> near;  // these map onto the figure
  for (int i = 0; i < 100; ++i) {
    near.push_back(narrow((1 / 1.5) * (Vec3d{0.001 * i, 0.5, 0} - camera.translation)));
  }
  auto same = [&](const Alignment& a) {
    return a.scale == camera.scale && a.translation == camera.translation && a.rms == camera.rms;
  };

  std::vector<Vec3f> far(100, Vec3f{50, 50, 50});
  EXPECT_TRUE(same(compareFigure(camera, near, std::vector<Vec3f>(figure.begin(), figure.end() - 1),
                                 kUp, std::nullopt)));
  EXPECT_TRUE(same(compareFigure(camera, std::vector<Vec3f>(near.begin(), near.end() - 1), figure,
                                 kUp, std::nullopt)));
  // 49 pairs in the first pass.
  std::vector<Vec3f> fortyNine(near.begin(), near.begin() + 49);
  fortyNine.insert(fortyNine.end(), far.begin(), far.end());
  EXPECT_TRUE(same(compareFigure(camera, fortyNine, figure, kUp, std::nullopt)));
  // Every vertex matches one and the same figure point: the new scale would be 0, which would
  // collapse the model; the fit keeps the alignment it had.
  const std::vector<Vec3f> onePoint(100, Vec3f{0.05f, 0.5f, 0});
  std::vector<Vec3f> around;
  for (int i = 0; i < 100; ++i) {
    around.push_back(
        narrow((1 / 1.5) *
               (Vec3d{0.05 + 0.0001 * (i - 50), 0.5 + 0.00005 * (i % 7), 0} - camera.translation)));
  }
  EXPECT_TRUE(same(compareFigure(camera, around, onePoint, kUp, std::nullopt)));
  // Broken and far-away points are skipped, never turned into cells.
  std::vector<Vec3f> broken = near;
  broken.insert(broken.end(), {Vec3f{kNaN, 0, 0}, Vec3f{1e30f, 0, 0}, Vec3f{0, -1e30f, INFINITY}});
  std::vector<Vec3f> brokenFigure = figure;
  brokenFigure.insert(brokenFigure.end(), {Vec3f{0, kNaN, 0}, Vec3f{-3e38f, 0, 0}});
  const Alignment fitted = compareFigure(camera, broken, brokenFigure, kUp, std::nullopt);
  EXPECT_TRUE(std::isfinite(fitted.scale));
  EXPECT_GT(fitted.scale, 0);
}

TEST(Trimming, KeepsPointsInTheWidenedFigureBoxAndNotBelowTheCut) {
  std::vector<Vec3f> figure;
  for (int i = 0; i < 99; ++i) figure.push_back({0.01f * (i % 10), 0.1f, 0.01f * (i / 10)});
  EXPECT_FALSE(makeTriangleFilter(figure, 0.0f));  // 99 points: keep everything
  figure.push_back({0.09f, 0.2f, 0.09f});          // box x, z 0 … 0.09, y 0.1 … 0.2
  const auto filter = makeTriangleFilter(figure, 0.1f);
  ASSERT_TRUE(filter);
  struct Case {
    Vec3f point;
    bool kept;
  };
  const Case cases[] = {
      {{0.05f, 0.15f, 0.05f}, true},    {{0.05f, 0.1f, 0.05f}, true},  // at the cut: kept
      {{0.05f, 0.0999f, 0.05f}, false}, {{-0.01f, 0.15f, 0.05f}, true},
      {{-0.011f, 0.15f, 0.05f}, false}, {{0.05f, 0.2099f, 0.1f}, true},
      {{0.05f, 0.211f, 0.05f}, false},  {{kNaN, 0.15f, 0.05f}, false},
      {{0.05f, kNaN, 0.05f}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((*filter)(c.point), c.kept) << c.point.x << " " << c.point.y << " " << c.point.z;
  }
  // Without a cut only the box counts.
  EXPECT_TRUE((*makeTriangleFilter(figure, std::nullopt))({0.05f, 0.095f, 0.05f}));
}

TEST(Trimming, CoverageCountsTheFigureCellsTheModelReaches) {
  const auto figure = cellCentres(2, 2, 0);  // four cells
  struct Case {
    std::string name;
    std::vector<Vec3f> figure;
    std::vector<Vec3f> world;
    double coverage;
  };
  const std::vector<Case> cases{
      {"no figure", {}, {{0, 0, 0}}, 1},
      {"three of four cells",
       figure,
       {{0.011f, 5, 0.019f}, {0.03f, 0, 0.01f}, {0.01f, 0, 0.03f}, {0.5f, 0, 0.5f}},
       0.75},
      {"broken points have no cell",
       [&] {
         auto f = figure;
         f.insert(f.end(), {Vec3f{kNaN, 0, 0}, Vec3f{1e30f, 0, 0}, Vec3f{0, 0, -INFINITY}});
         return f;
       }(),
       {{0.01f, 0, 0.01f}, {kNaN, 0, 0.01f}, {1e30f, 0, 1e30f}},
       0.25},
      {"only broken figure points", {{kNaN, 0, 0}, {3e38f, 0, 3e38f}}, {}, 1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(groundCoverage(c.figure, c.world), c.coverage) << c.name;
}

TEST(PostProcess, AlignMmRoundsHalvesAwayFromZero) {
  EXPECT_EQ(alignMm(0.00005), 0.1);
  EXPECT_EQ(alignMm(0.00004), 0);
  EXPECT_EQ(alignMm(0.01234), 12.3);
}

namespace {

// A flat model at height 0.05 and its figure: `triangles` small triangles in the first ground
// cell plus one vertex in each of `covered` cells of a `cells`-cell block. The figure holds every
// vertex of the model plus the centres of all cells, so the figure fit finds the model in place.
struct FlatScene {
  Mesh mesh;
  std::vector<Vec3f> figure;
};

FlatScene flatScene(int triangles, int cellsWide, int cellsDeep, int covered) {
  FlatScene s;
  std::vector<Vec3f> positions;
  std::vector<std::uint32_t> indices;
  for (int t = 0; t < triangles; ++t) {
    const float x = 0.001f + 0.0003f * static_cast<float>(t);
    const auto base = static_cast<std::uint32_t>(positions.size());
    positions.insert(positions.end(),
                     {{x, 0.05f, 0.001f}, {x + 0.00002f, 0.05f, 0.001f}, {x, 0.05f, 0.003f}});
    indices.insert(indices.end(), {base, base + 1, base + 2});
  }
  const auto centres = cellCentres(cellsWide, cellsDeep, 0.05f);
  positions.insert(positions.end(), centres.begin(), centres.begin() + covered);
  s.figure = positions;
  s.figure.insert(s.figure.end(), centres.begin() + covered, centres.end());
  s.mesh =
      fixture::meshOf(positions, std::vector<Vec2f>(positions.size(), Vec2f{0.5f, 0.5f}), indices);
  auto material = std::make_shared<Material>();
  material->baseColor = std::make_shared<const Image>(fixture::solidImage(8, 4, 0x00FF00));
  s.mesh.submeshes[0].material = material;
  return s;
}

}  // namespace

TEST(PostProcess, NeedsFiveHundredTrianglesAndThreeQuartersOfTheFootprint) {
  struct Case {
    std::string name;
    int triangles;
    int covered;  // of 100 × 100 cells
    std::optional<Failure::Kind> failure;
    double value;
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
    EXPECT_EQ(built->mesh.size(), 8u + 96 * 500);
    EXPECT_EQ(built->alignMm, 1.2);
    EXPECT_EQ(out,
              "[3D v2] 500 Dreiecke, Maßstab 1.000 → 1.000, Kameras 1.2 mm, Grundfläche 75 %\n");
    const Image texture = fixture::decodeJPEG(built->texture);
    EXPECT_EQ(texture.width, 8);
    EXPECT_EQ(texture.height, 4);
  }
}

TEST(PostProcess, ASmallFigureNeitherFitsNorTrimsNorFailsAsIncomplete) {
  FlatScene scene = flatScene(500, 20, 20, 0);
  scene.figure.assign(99, Vec3f{5, 5, 5});  // far from the model
  Alignment camera;
  camera.scale = 1.25;
  const std::string out = capturedSummary([&] {
    const Built built = postProcess(scene.mesh, camera, scene.figure, std::nullopt);
    EXPECT_EQ(built.triangles, 500);
  });
  EXPECT_EQ(out, "[3D v2] 500 Dreiecke, Maßstab 1.250 → 1.250, Kameras 0.0 mm, Grundfläche 0 %\n");
}

TEST(PostProcess, FailsWithoutTextureAndOnAnUnusableCameraAlignment) {
  FlatScene scene = flatScene(500, 4, 4, 16);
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
  scene.mesh.texcoords.resize(scene.mesh.positions.size());
  scene.mesh.vertexCount = scene.mesh.positions.size();
  // One more triangle that uses a broken vertex.
  std::vector<std::uint32_t> indices;
  const auto& old = scene.mesh.submeshes[0].indices;
  for (std::size_t i = 0; i < old.count(); ++i) indices.push_back(old[i]);
  const auto n = static_cast<std::uint32_t>(scene.mesh.vertexCount);
  indices.insert(indices.end(), {0, 1, n - 1});
  scene.mesh.submeshes[0].indices = IndexBuffer::pack(indices, 32);
  scene.figure.push_back({kNaN, kNaN, kNaN});

  std::optional<Built> built;
  capturedSummary([&] { built = postProcess(scene.mesh, Alignment{}, scene.figure, 0.0f); });
  ASSERT_TRUE(built);
  EXPECT_EQ(built->triangles, 500);
  for (float f : fixture::readQ3D2(built->mesh).positions) ASSERT_TRUE(std::isfinite(f));
}

TEST(PostProcess, WithoutAModelGroundTheCutLiesTwoMillimetresBelowTheFigureGround) {
  // A flat model has no ground of its own; it lies at height 0.05.
  const FlatScene scene = flatScene(500, 4, 4, 16);
  std::optional<Built> built;
  capturedSummary([&] { built = postProcess(scene.mesh, Alignment{}, scene.figure, 0.0519f); });
  ASSERT_TRUE(built);
  EXPECT_EQ(built->triangles, 500);
  try {
    postProcess(scene.mesh, Alignment{}, scene.figure, 0.0521f);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), Failure::Kind::noMesh);  // everything lies below the cut
  }
}
