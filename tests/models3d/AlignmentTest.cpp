#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "models3d/Alignment.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;

namespace {

using fixture::axisAngle;

// Camera positions of a capture round: spread in all three directions, no symmetry.
std::vector<Vec3d> sessionPoints(int n) {
  std::vector<Vec3d> points;
  for (int k = 0; k < n; ++k) {
    const double a = 0.9 * k;
    points.push_back({1.3 * std::cos(a) + 0.1 * k, 0.4 + 0.07 * k * k - 0.2 * (k % 3),
                      1.1 * std::sin(a) - 0.05 * k});
  }
  return points;
}

double maxDifference(const Mat3d& a, const Mat3d& b) {
  double d = 0;
  for (int c = 0; c < 3; ++c) {
    const Vec3d e = a.columns[c] - b.columns[c];
    d = std::max({d, std::abs(e.x), std::abs(e.y), std::abs(e.z)});
  }
  return d;
}

bool same(const Alignment& a, const Alignment& b) {
  return a.scale == b.scale && a.rotation == b.rotation && a.translation == b.translation &&
         (a.rms == b.rms || (std::isnan(a.rms) && std::isnan(b.rms)));
}

}  // namespace

TEST(CameraFit, RecoversSimilaritiesAndRejectsOutliersOnlyWhenSixRemain) {
  struct Case {
    std::string name;
    int pairs;
    Vec3d axis;
    double angle;
    double scale;
    double noise;     // largest deviation per coordinate added to the world points, metres
    int outlier;      // pair moved 1 m away, or -1
    bool refit;       // alignPoses refits without the outlier
    double rmsBelow;  // of the alignPoses result
  };
  const double pi = std::acos(-1.0);
  const Case cases[] = {
      {"exact similarity", 8, {0.3, 0.8, 0.5}, 0.5, 2.5, 0, -1, false, 1e-9},
      {"all residuals within 5 mm", 9, {0, 1, 0}, 2.0, 1.7, 0.002, -1, false, 0.005},
      {"six pairs and an outlier", 6, {1, 0, 0.2}, -0.7, 1.2, 0.0005, 2, false, 1.0},
      {"seven pairs and an outlier", 7, {1, 0, 0.2}, -0.7, 1.2, 0.0005, 4, true, 0.001},
      {"180 degrees about (1, -1, 0)", 8, {1, -1, 0}, pi, 3.0, 0, -1, false, 1e-9},
      {"scale below 1", 8, {0.2, 0.1, -1}, 1.1, 0.013, 0, -1, false, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat3d rotation = axisAngle(c.axis, c.angle);
    const Vec3d translation{0.7, -1.5, 2.25};
    const std::vector<Vec3d> session = sessionPoints(c.pairs);
    std::vector<Vec3d> world;
    for (int k = 0; k < c.pairs; ++k) {
      Vec3d q = c.scale * (rotation * session[k]) + translation;
      const double wobble = c.noise * std::sin(7.3 * k + 1);
      q = q + Vec3d{wobble, -wobble * 0.5, wobble * 0.8};
      if (k == c.outlier) q = q + Vec3d{0.6, 0.8, 0};
      world.push_back(q);
    }

    const Alignment first = fitPoses(session, world);
    const Alignment result = alignPoses(session, world);
    if (c.refit) {
      std::vector<Vec3d> s2, w2;
      for (int k = 0; k < c.pairs; ++k) {
        if (k == c.outlier) continue;
        s2.push_back(session[k]);
        w2.push_back(world[k]);
      }
      EXPECT_TRUE(same(result, fitPoses(s2, w2)));
    } else {
      EXPECT_TRUE(same(result, first));
    }
    EXPECT_LT(result.rms, c.rmsBelow);
    if (c.outlier < 0 || c.refit) {
      EXPECT_NEAR(result.scale, c.scale, c.scale * 0.01);
      EXPECT_LT(maxDifference(result.rotation, rotation), c.noise > 0 ? 0.01 : 1e-9);
      const Vec3d p = session[0];
      const Vec3d d = result.apply(p) - (c.scale * (rotation * p) + translation);
      EXPECT_LT(std::sqrt(dot(d, d)), c.noise > 0 ? 0.01 : 1e-9);
    }
  }
}

TEST(CameraFit, DegenerateInputNeverLooksLikeAGoodFit) {
  const std::vector<Vec3d> spread = sessionPoints(8);
  const std::vector<Vec3d> onePlace(8, Vec3d{0.5, 1, -2});

  // All engine cameras in one place: no rotation can be found; the rms says so.
  const Alignment engine = alignPoses(onePlace, spread);
  EXPECT_TRUE(std::isnan(engine.rms));
  EXPECT_FALSE(engine.rms < 0.03);

  // All world cameras in one place: the scale collapses to 0 for the caller to refuse.
  const Alignment world = alignPoses(spread, onePlace);
  EXPECT_EQ(world.scale, 0);
}

TEST(CameraFit, KeepsResidualsUpToTwiceTheUpperMedianButNeverBelowFiveMillimetres) {
  struct Case {
    std::vector<double> residuals;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      // Even count: the median is the upper middle value (6 mm), the limit 12 mm.
      {{0.001, 0.010, 0.004, 0.006}, {0, 1, 2, 3}},
      // 1, 2, 3, 4 mm: median 3 mm, limit max(6 mm, 5 mm); a residual equal to it stays.
      {{0.001, 0.002, 0.003, 0.004, 0.006}, {0, 1, 2, 3, 4}},
      {{0.001, 0.002, 0.003, 0.004, 0.0061}, {0, 1, 2, 3}},
      // Tiny residuals: the 5 mm floor keeps everything up to 5 mm.
      {{0.0001, 0.0001, 0.0002, 0.005, 0.0051}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(keptPairs(c.residuals), c.kept);
}
