// The 3D run on the ray-traced scene over the loopback server, with the real engine: time per
// stage (download, poses, dense depth, mesh and texture, post-processing) and the longest
// stall of the main loop, for 24 and 48 views. Figures are printed, never checked.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "async/Runtime.h"
#include "async/Timer.h"
#include "models3d/ColmapEngine.h"
#include "models3d/PhotogrammetryCore.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/SceneJob.h"
#include "support/SyntheticScene.h"
#include "support/TempDir.h"

using namespace models3d::PhotogrammetryCore;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void measure(int views) {
  const testsupport::SyntheticScene scene;
  testsupport::FakeServer fake;
  server::APIClient api(fake.base(), fake.account().token);
  BuildRequest request = testsupport::sceneJob(scene, views, fake);
  testsupport::TempDir temp;
  request.temporaryRoot = temp.path();

  // Stage ends, read from the progress: 0.15 downloads, 0.40 poses; in the model pass 0.1 of
  // its range is the undistortion, 0.6 the dense depth, 1.0 mesh and texture.
  const auto start = Clock::now();
  std::vector<std::pair<double, Clock::time_point>> marks;
  auto progress = [&marks](double f) { marks.emplace_back(f, Clock::now()); };
  Clock::duration longestStall{};
  auto lastTick = Clock::now();
  async::RepeatingTimer ticker;
  ticker.start(std::chrono::milliseconds(5), std::chrono::milliseconds(0), [&] {
    const auto now = Clock::now();
    longestStall = std::max(longestStall, now - lastTick);
    lastTick = now;
  });
  auto engine = std::make_shared<ColmapEngine>();
  std::string outcome;
  try {
    auto task = build(engine, std::move(request), photoLoader(api), progress);
    const Built built = testsupport::runTask(std::move(task), std::chrono::minutes(30));
    outcome = std::to_string(built.triangles) + " Dreiecke, Kameras " +
              std::to_string(built.alignMm) + " mm";
  } catch (const std::exception& e) {
    outcome = std::string("Fehler: ") + e.what();
  }
  const auto end = Clock::now();
  ticker.stop();
  auto reached = [&](double f) {
    for (const auto& [value, time] : marks) {
      if (value >= f - 1e-9) return time;
    }
    return end;
  };
  const auto downloads = reached(0.15), poses = reached(0.40),
             undistorted = reached(0.40 + 0.55 * 0.1), dense = reached(0.40 + 0.55 * 0.6),
             meshed = reached(0.95);
  std::printf("%d Ansichten (%dx%d): %s\n", views, scene.width, scene.height, outcome.c_str());
  std::printf(
      "  Laden %.2f s, Kameras %.1f s, Entzerren %.1f s, Tiefe %.1f s, Netz+Textur %.1f s, "
      "Nachbearbeitung %.2f s, gesamt %.1f s\n",
      seconds(downloads - start), seconds(poses - downloads), seconds(undistorted - poses),
      seconds(dense - undistorted), seconds(meshed - dense), seconds(end - meshed),
      seconds(end - start));
  std::printf("  längste Pause der Hauptschleife: %.1f ms\n", seconds(longestStall) * 1000);
}

}  // namespace

int main() {
  async::initMainThread();
  auto engine = std::make_shared<ColmapEngine>();
  if (!testsupport::runTask(engine->isSupported(), std::chrono::seconds(10))) {
    std::printf("colmap fehlt: keine 3D-Messung\n");
    return 0;
  }
  measure(24);
  measure(48);
  return 0;
}
