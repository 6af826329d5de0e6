/*
 * Pins down the two helpers that relate a model to its figure: makeTriangleFilter, which decides
 * point by point what is kept, and groundCoverage, which gives the share of the figure's ground
 * cells that the model reaches. Limits are probed from both sides, and NaN, infinite and huge
 * coordinates are mixed in.
 */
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

}  // namespace

TEST(Trimming, KeepsPointsInTheWidenedFigureBoxAndNotBelowTheCut) {
  std::vector<Vec3f> figure;
  // A 10 × 10 grid in steps of 0.01 that lacks its last point.
  for (int i = 0; i < 99; ++i) figure.push_back({0.01f * (i % 10), 0.1f, 0.01f * (i / 10)});
  EXPECT_FALSE(makeTriangleFilter(figure, 0.0f));  // 99 points: keep everything
  figure.push_back({0.09f, 0.2f, 0.09f});          // box x, z 0 … 0.09, y 0.1 … 0.2
  const auto filter = makeTriangleFilter(figure, 0.1f);
  ASSERT_TRUE(filter);
  struct Case {
    Vec3f point;
    bool kept;
  };
  // The box is widened by about 0.01: x = -0.01 stays and -0.011 goes. Height 0.0999 is still
  // inside the widened box, so the cut alone rejects it.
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
  const auto figure = fixture::cellCentres(2, 2, 0);  // four cells
  struct Case {
    std::string name;
    std::vector<Vec3f> figure;
    std::vector<Vec3f> world;
    double coverage;
  };
  // Height plays no part, as the point at y = 5 shows, and model points outside the figure's cells
  // add nothing. Broken figure points do not enter the total either: one cell of four is 0.25.
  // With no usable figure cell the result is 1.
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
