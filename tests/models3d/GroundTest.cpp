/*
 * Checks the search for a ground height in a point cloud and the later test whether that height is
 * kept. The first test builds layers and columns of points, runs findGround on each named case and
 * compares the result with an expected height or with none. The second feeds checkGround a counted
 * mix of points inside and outside a figure's box, so that the share sits exactly on or just below
 * the limit. Both use y as the up direction.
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
const Vec3f kUp{0, 1, 0};

// n points at height y, spread over a 1 m square.
void addLayer(std::vector<Vec3f>& points, int n, float y) {
  for (int i = 0; i < n; ++i) {
    // Rows of 17 points, 5 cm apart: x runs from 0 to 0.80 and z grows by one step after each full
    // row.
    points.push_back({static_cast<float>(i % 17) * 0.05f, y, static_cast<float>(i / 17) * 0.05f});
  }
}

// n points spread evenly in height between lo and hi.
void addColumn(std::vector<Vec3f>& points, int n, float lo, float hi) {
  for (int i = 0; i < n; ++i) {
    // The height hi itself is not reached: the last point lies one step of (hi − lo) / n below it.
    points.push_back({0.3f, lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(n), 0.4f});
  }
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
    // Three points at 0.15 m are lower than the floor but too few to count as a dense layer, so
    // 0.2 m stays the expected answer.
    addLayer(stray.points, 3, 0.15f);
    cases.push_back(stray);
    Case broken = c;
    broken.name = "broken vertices are skipped";
    // An infinite height that entered the range of the histogram would leave it without a finite
    // number of bins.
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
    // The layers are 2.5 bins apart. The half bin keeps float rounding from moving a layer across
    // a bin edge and changing the span.
    addLayer(four.points, 100, 0.2025f);
    cases.push_back(four);
    Case five{"span of five bins", {}, 0.001f, 0.2f};
    addLayer(five.points, 200, 0.2f);
    // One bin more than the case before, 3.5 bins apart, is enough for a ground to be found.
    addLayer(five.points, 100, 0.2035f);
    cases.push_back(five);
    Case tall{"100 m at 1 mm: too many bins", {}, 0.001f, std::nullopt};
    addLayer(tall.points, 200, 0.0f);
    // 100 m divided by 1 mm would need about 100,000 bins.
    addColumn(tall.points, 100, 1.0f, 101.0f);  // the highest at 100 m
    cases.push_back(tall);
  }
  for (const Case& c : cases) {
    const auto ground = findGround(c.points, kUp, c.bin);
    // This has to stop the test on a mismatch, because the comparison below dereferences the
    // expected value whenever a ground was found.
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
    // If these 50 were counted, 29 outside points would become 79 of 150 and pass the limit.
    for (int i = 0; i < 50; ++i) points.push_back({1.5f, 0.3f, 0.5f});  // not near: ignored
    // Counted as a near point, this one would turn 30 of 100 into 30 of 101, just under 30
    // percent.
    points.push_back({kNaN, 0, 0});
    return points;
  };
  const Alignment identity;
  const FigureBox box = FigureBox::of(figure);
  EXPECT_EQ(checkGround(groundPoints(30, 70), kUp, 0, identity, box), 0.0f);
  // 29 of 100 fails where 30 of 100 passes, so the limit itself is included.
  EXPECT_EQ(checkGround(groundPoints(29, 71), kUp, 0, identity, box), std::nullopt);
  // With no near points there is no share to compute, and the answer is no ground.
  EXPECT_EQ(checkGround(groundPoints(0, 0), kUp, 0, identity, box), std::nullopt);
  // With an empty figure every near point is outside.
  EXPECT_EQ(checkGround(groundPoints(0, 10), kUp, 0, identity, FigureBox::of({})), 0.0f);
}
