#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "models3d/PostProcess.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const Vec3f kUp{0, 1, 0};

}  // namespace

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
