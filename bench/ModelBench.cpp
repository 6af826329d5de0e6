// A whole 3D job on the ray-traced scene with the real engine, through the worker: claimed
// from the loopback server, computed, uploaded. Time per stage (download, poses, dense depth,
// mesh and texture, post-processing and upload) and the longest stall of the main loop over
// the whole job, for 24 and 48 views. Figures are printed, never checked.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "async/Runtime.h"
#include "async/Timer.h"
#include "core/Log.h"
#include "core/SystemLoad.h"
#include "models3d/ColmapEngine.h"
#include "models3d/ModelService.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/SceneJob.h"
#include "support/SyntheticScene.h"
#include "support/TempDir.h"

using namespace models3d::PhotogrammetryCore;
using models3d::ModelService;
using Clock = std::chrono::steady_clock;
using testsupport::Json;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string base64Floats(const std::vector<float>& values) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(values.data()),
                                values.size() * sizeof(float));
  std::string out = text;
  g_free(text);
  return out;
}

// The scene's job as the server hands it out, with its figure.
void offerSceneJob(const testsupport::SyntheticScene& scene, int views,
                   testsupport::FakeServer& fake) {
  const BuildRequest request = testsupport::sceneJob(scene, views, fake);
  Json inputs = Json::array();
  for (const auto& in : request.inputs) {
    inputs.push_back({{"seq", in.seq}, {"url", in.url}, {"transform", in.transform}});
  }
  fake.account().figureJobs.push_back({{"masterId", "szene"}, {"inputs", inputs}});
  std::vector<float> floats;
  for (const auto& p : request.figure) {
    floats.push_back(p.x);
    floats.push_back(p.y);
    floats.push_back(p.z);
  }
  fake.account().figures["szene"] = {{"positions", base64Floats(floats)},
                                     {"ground", *request.figureGround}};
}

void measure(int views, const std::shared_ptr<ColmapEngine>& engine) {
  const testsupport::SyntheticScene scene;
  testsupport::FakeServer fake;
  offerSceneJob(scene, views, fake);
  server::APIClient api(fake.base(), fake.account().token);
  testsupport::TempDir temp;
  core::Log log(temp.path() / "log");
  ModelService service(api, std::make_unique<core::SystemLoad>(temp.path() / "ruhig"), engine, log);
  service.claimName = []() -> async::Task<std::string> { co_return "Messplatz"; };
  service.temporaryRoot = temp.path();

  // Stage ends, read from the shown percent: 15 downloads, 40 poses; in the model pass 0.1 of
  // its range is the undistortion, 0.6 the dense depth, 1.0 mesh and texture.
  std::vector<std::pair<std::int64_t, Clock::time_point>> marks;
  bool began = false;
  bool ended = false;
  auto watching = service.phase.subscribe([&](const ModelService::Phase& phase) {
    using Kind = ModelService::Phase::Kind;
    if (phase.kind == Kind::computing || phase.kind == Kind::uploading) began = true;
    if (phase.kind == Kind::computing) marks.emplace_back(phase.percent, Clock::now());
    if (phase.kind == Kind::uploading) marks.emplace_back(100, Clock::now());
    if (began && phase.kind == Kind::idle) ended = true;
  });
  Clock::duration longestStall{};
  Clock::time_point stallEnd{};
  auto lastTick = Clock::now();
  async::RepeatingTimer ticker;
  ticker.start(std::chrono::milliseconds(5), std::chrono::milliseconds(0), [&] {
    const auto now = Clock::now();
    if (now - lastTick > longestStall) {
      longestStall = now - lastTick;
      stallEnd = now;
    }
    lastTick = now;
  });

  const auto start = Clock::now();
  service.start();
  testsupport::runLoopUntil([&] { return ended; }, std::chrono::minutes(40));
  const auto end = Clock::now();
  ticker.stop();
  service.stop();

  std::string outcome = "kein Ergebnis";
  if (service.lastDone.get()) {
    const auto record = fake.requestsTo("PUT", "/api/masters/szene/figure-v2");
    outcome = std::to_string(service.lastDone.get()->triangles) + " Dreiecke hochgeladen";
    if (!record.empty()) outcome += ", Abgleich " + record.back().json()["alignMm"].dump() + " mm";
  } else {
    for (const auto& entry : log.entries()) {
      if (entry.level != core::Log::Level::info) outcome = entry.text;
    }
  }
  auto reached = [&](double fraction) {
    const auto percent = ModelService::percentOf(fraction).value_or(0);
    for (const auto& [value, time] : marks) {
      if (value >= percent) return time;
    }
    return end;
  };
  const auto downloads = reached(0.15), poses = reached(0.40),
             undistorted = reached(0.40 + 0.55 * 0.1), dense = reached(0.40 + 0.55 * 0.6),
             meshed = reached(0.95);
  std::printf("%d Ansichten (%dx%d): %s\n", views, scene.width, scene.height, outcome.c_str());
  std::printf(
      "  Abruf und Laden %.2f s, Kameras %.1f s, Entzerren %.1f s, Tiefe %.1f s, Netz+Textur "
      "%.1f s, Nachbearbeitung und Hochladen %.2f s, gesamt %.1f s\n",
      seconds(downloads - start), seconds(poses - downloads), seconds(undistorted - poses),
      seconds(dense - undistorted), seconds(meshed - dense), seconds(end - meshed),
      seconds(end - start));
  std::int64_t stallPercent = -1;
  for (const auto& [value, time] : marks) {
    if (time <= stallEnd) stallPercent = value;
  }
  std::printf("  längste Pause der Hauptschleife: %.1f ms (nach %lld %%, %.1f s nach dem Start)\n",
              seconds(longestStall) * 1000, static_cast<long long>(stallPercent),
              seconds(stallEnd - start));
}

}  // namespace

// The view counts to measure: the arguments, else 24 and 48.
int main(int argc, char** argv) {
  async::initMainThread();
  auto engine = std::make_shared<ColmapEngine>();
  if (!testsupport::runTask(engine->isSupported(), std::chrono::seconds(10))) {
    std::printf("colmap fehlt: keine 3D-Messung\n");
    return 0;
  }
  std::vector<int> views;
  for (int i = 1; i < argc; ++i) views.push_back(std::atoi(argv[i]));
  if (views.empty()) views = {24, 48};
  for (int count : views) measure(count, engine);
  return 0;
}
