// A whole 3D job on the ray-traced scene with the real engine, through the worker: claimed
// from the loopback server, computed, uploaded. Time per stage (download, poses, dense depth,
// mesh and texture, post-processing and upload) and the longest stall of the main loop over
// the whole job, for 24 and 48 views. Figures are printed, never checked.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <time.h>

#include "Runs.h"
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

// The processor time of the calling thread, in seconds.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Stall {
  Clock::time_point end;
  Clock::duration length{};
  double cpu = 0;  // the main thread's processor time in it, seconds
};

// A thread that sleeps 5 ms again and again and keeps its longest gap.
class SleeperReference {
 public:
  SleeperReference()
      : thread_([this] {
          auto last = Clock::now();
          while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = Clock::now();
            longest_ = std::max(longest_.load(), seconds(now - last));
            last = now;
          }
        }) {}
  ~SleeperReference() { stop(); }
  // Ends the thread; the longest gap in seconds.
  double stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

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
  // Every gap between two ticks of a 5 ms timer above 20 ms: when it ended, how long it was,
  // and how much processor time the main thread spent in it. On a loaded machine a gap is
  // mostly waiting for a processor; the main thread's own time in it is what the program did.
  std::vector<Stall> stalls;
  auto lastTick = Clock::now();
  double lastCpu = threadSeconds();
  async::RepeatingTimer ticker;
  ticker.start(std::chrono::milliseconds(5), std::chrono::milliseconds(0), [&] {
    const auto now = Clock::now();
    const double cpu = threadSeconds();
    if (now - lastTick > std::chrono::milliseconds(20) || cpu - lastCpu > 0.02) {
      stalls.push_back({now, now - lastTick, cpu - lastCpu});
    }
    lastTick = now;
    lastCpu = cpu;
  });
  // The same timer in a thread of its own that does nothing else: what the machine's load
  // alone does to a waiting thread, the reference for the gaps above.
  SleeperReference reference;

  const auto start = Clock::now();
  service.start();
  testsupport::runLoopUntil([&] { return ended; }, std::chrono::minutes(40));
  const auto end = Clock::now();
  // What the worker does on the main loop right after a job (clean-up, the next claim) counts.
  (void)testsupport::runLoopUntil([] { return false; }, std::chrono::seconds(2));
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
  const double machine = reference.stop() * 1000;
  auto print = [&](const char* title, auto key) {
    std::sort(stalls.begin(), stalls.end(),
              [&](const Stall& a, const Stall& b) { return key(a) > key(b); });
    std::printf("  %s\n", title);
    for (std::size_t i = 0; i < std::min<std::size_t>(stalls.size(), 3); ++i) {
      const Stall& stall = stalls[i];
      std::string at = stall.end > end ? "nach dem Auftrag" : "bei 0 %";
      for (const auto& [value, time] : marks) {
        if (time <= stall.end && stall.end <= end) at = "bei " + std::to_string(value) + " %";
      }
      std::printf("    %.1f ms lang, davon %.1f ms Rechenzeit, %.1f s nach dem Start, %s\n",
                  seconds(stall.length) * 1000, stall.cpu * 1000, seconds(stall.end - start),
                  at.c_str());
    }
  };
  std::printf(
      "  Hauptschleife (Last %s): längste Pause %.1f ms, längste Rechenzeit am Stück %.1f ms; "
      "ein leerer Thread daneben: längste Pause %.1f ms\n",
      bench::loadAverage().c_str(),
      stalls.empty() ? 0.0
                     : seconds(std::max_element(stalls.begin(), stalls.end(),
                                                [](const Stall& a, const Stall& b) {
                                                  return a.length < b.length;
                                                })
                                   ->length) *
                           1000,
      stalls.empty() ? 0.0
                     : std::max_element(
                           stalls.begin(), stalls.end(),
                           [](const Stall& a, const Stall& b) {
                             return a.cpu < b.cpu;
                           })->cpu *
                           1000,
      machine);
  print("die längsten Pausen:", [](const Stall& s) { return seconds(s.length); });
  print("die längsten Rechenzeiten am Stück:", [](const Stall& s) { return s.cpu; });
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
