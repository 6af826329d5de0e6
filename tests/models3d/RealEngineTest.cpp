/*
 * Sends a rendered scene through the whole build, from photos fetched over HTTP to the finished
 * mesh and texture, and judges the result by the scene's known measurements. The checks build on
 * each other: camera error first, then the corners' positions, then the colour at one known spot,
 * found through the mesh's own texture coordinates. Without a supported engine the test is
 * skipped.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "models3d/ColmapEngine.h"
#include "models3d/PhotogrammetryCore.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/SceneJob.h"
#include "support/SyntheticScene.h"
#include "support/TempDir.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;
using namespace std::chrono_literals;

// The real engine on a rendered scene with known cameras: 24 small views of a red box and a
// blue sphere on a floor, served by the fake server.
TEST(RealEngine, BuildsAModelThatFitsTheJobsCameras) {
  auto engine = std::make_shared<ColmapEngine>();
  if (!testsupport::runTask(engine->isSupported())) {
    GTEST_SKIP() << "„colmap“ (Version 3) fehlt: die echte Photogrammetrie wird nicht geprüft";
  }
  const testsupport::SyntheticScene scene;
  testsupport::FakeServer fake;
  server::APIClient api(fake.base(), fake.account().token);
  BuildRequest request = testsupport::sceneJob(scene, 24, fake);
  testsupport::TempDir temp;
  request.temporaryRoot = temp.path();

  const auto started = std::chrono::steady_clock::now();
  auto task = build(engine, std::move(request), photoLoader(api), [](double) {});
  Built built;
  try {
    built = testsupport::runTask(std::move(task), 840s);
  } catch (const Failure& f) {
    // FAIL returns from the test, so the checks below only see a finished result.
    FAIL() << f.text() << " " << f.detail();
  }
  std::printf("[ echtes 3D ] %lld Dreiecke, Kameras %.1f mm, %.0f s\n",
              static_cast<long long>(built.triangles), built.alignMm,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  EXPECT_LT(built.alignMm, 5.0);
  const auto file = fixture::readQ3D2(built.mesh);
  EXPECT_GE(file.triangles, 500u);
  // Every corner lies in the figure's neighbourhood (box ± 2 cm, above the floor).
  const double lowX = scene.boxX - scene.boxHalf - 0.02;
  const double highX = scene.sphereX + scene.sphereRadius + 0.02;
  std::size_t outside = 0;
  // Positions are a flat list, three floats per corner and nine per triangle.
  for (std::size_t i = 0; i + 2 < file.positions.size(); i += 3) {
    const double x = file.positions[i], y = file.positions[i + 1];
    if (x < lowX || x > highX || y < -0.005 || y > 2 * scene.boxHalf + 0.02) ++outside;
  }
  // Under 2 % of the corners may stray: with 500 triangles, or 1500 corners, fewer than 30.
  EXPECT_LT(outside, file.positions.size() / 3 / 50) << "corners outside the figure's box";

  // The colour of the box's top face in the texture: red.
  const Image texture = fixture::decodeJPEG(built.texture);
  // The centre of the top face; the box stands on the floor, so its top is at twice the half size.
  const Vec3f target{static_cast<float>(scene.boxX), static_cast<float>(2 * scene.boxHalf),
                     static_cast<float>(scene.boxZ)};
  double bestDistance = std::numeric_limits<double>::infinity();
  std::size_t best = 0;
  // Finds the triangle whose centroid is nearest to the target.
  for (std::size_t t = 0; t < file.triangles; ++t) {
    double cx = 0, cy = 0, cz = 0;
    for (int c = 0; c < 3; ++c) {
      cx += file.positions[9 * t + 3 * c] / 3;
      cy += file.positions[9 * t + 3 * c + 1] / 3;
      cz += file.positions[9 * t + 3 * c + 2] / 3;
    }
    const double d = std::hypot(cx - target.x, cy - target.y, cz - target.z);
    if (d < bestDistance) bestDistance = d, best = t;
  }
  // Also stops the test when there was no triangle to choose, as the distance is then still
  // infinite.
  ASSERT_LT(bestDistance, 0.01);
  double u = 0, v = 0;
  // The mean of the three corners' coordinates is the texture point of the centroid, so it lies
  // inside the triangle's patch and not on its edge.
  for (int c = 0; c < 3; ++c) {
    u += file.uvs[6 * best + 2 * c] / 3;
    v += file.uvs[6 * best + 2 * c + 1] / 3;
  }
  // u = 1 would give the column texture.width, one past the last, hence the clamp.
  const int px = std::clamp(static_cast<int>(u * texture.width), 0, texture.width - 1);
  // v counts from the bottom and image rows from the top, so v is flipped.
  const int py = std::clamp(static_cast<int>((1 - v) * texture.height), 0, texture.height - 1);
  const std::uint32_t rgb = fixture::pixel(texture, px, py);
  const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  // Red only has to lead by more than 30 levels, which leaves room for shading and JPEG loss.
  EXPECT_GT(r, g + 30) << std::hex << rgb;
  EXPECT_GT(r, b + 30) << std::hex << rgb;
}
