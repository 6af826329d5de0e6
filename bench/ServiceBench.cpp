// The page-video service beside a playing native player: a 1080p30 video loops in the GTK
// video widget while the service takes a 1080p, 10 s, 30 fps page job from the fake server and
// renders it in sections. Prints, from one run: the job's time from claim to upload against
// the same render alone, and the player's missing frames while the job runs against the same
// player alone (and against the render alone, which does not pace itself). Asserts nothing.
// Needs an X display (run it through scripts/test-session).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <glib.h>
#include <gtk/gtk.h>

#include "Drive.h"
#include "MovingBlocks.h"
#include "RunFolder.h"
#include "StageWindow.h"
#include "async/Runtime.h"
#include "core/Log.h"
#include "pagevideo/service/PageVideoService.h"
#include "playback/LocalVideos.h"
#include "playback/NativeStage.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pagevideo::PageVideoRenderer;
using pagevideo::PageVideoService;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 10;
constexpr const char* kKey = "0000000000000bbb-00000001";

json page() { return bench::movingBlocks(kSeconds); }

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The player's frames painted against those due while `work` runs; returns the missing share.
template <class F>
double missingWhile(playback::NativeStage& stage, F work, double* seconds) {
  const auto painted0 = stage.framesPainted();
  const auto start = Clock::now();
  work();
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double due = 30.0 * *seconds;
  const double painted = double(stage.framesPainted() - painted0);
  return std::max(0.0, (due - painted) / due * 100);
}

}  // namespace

int main() {
  async::initMainThread();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::printf("Kein X-Server: die Messung entfällt\n");
    return 0;
  }
  const bench::RunFolder folder("service");  // first: it outlives the store and the log
  const fs::path clip = folder / "spieler.mp4";
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" +
      std::to_string(kSeconds) + " -c:v libx264 -pix_fmt yuv420p -g 60 '" + clip.string() + "'";
  if (std::system(make.c_str()) != 0) return 1;

  testsupport::FakeServer server;
  testsupport::addFilmPages(server);
  server.account().maxPollHold = std::chrono::milliseconds(0);
  core::Log log(folder / "log");
  playback::LocalVideos videos(folder / "Seitenvideos");
  server::APIClient api(server.base(), std::string("demo-token"));
  const std::string base = server.base() + "/";

  // The player: one native stage looping the clip in a 1080p window.
  playback::NativeStage stage;
  GtkWidget* window = bench::showInWindow(stage.widget());
  auto resolve = [&](const std::string&) -> std::optional<fs::path> { return clip; };
  bench::drive(stage.play({}, {{"a", 0, kSeconds, 0, 0}}, resolve, std::nullopt, false, 0));
  bench::runFor(std::chrono::seconds(2));

  const json job = {{"key", kKey},    {"seconds", kSeconds}, {"width", 1920},
                    {"height", 1080}, {"fps", 30},           {"pages", {page()}}};
  core::LoadSample sample;  // what the service rates this machine by: its own reading
  core::SystemLoad sampler;
  sample = sampler.sample();
  const auto capacity = pagevideo::filmPageCapacity(sample, 1);

  // The render alone, with the film pages the service would allow, no pause per frame.
  double renderSeconds = 0;
  const double missingRender = missingWhile(
      stage,
      [&] {
        PageVideoRenderer renderer;
        renderer.sectionProgram = VISTARO_SECTION_PROGRAM;
        renderer.parallel = capacity.count;
        PageVideoRenderer::Job order;
        order.width = 1920;
        order.height = 1080;
        order.fps = 30;
        order.pages = json::array({page()});
        bench::drive(renderer.render(order, base, folder / "allein.mp4"));
      },
      &renderSeconds);

  // The player alone for as long.
  double aloneSeconds = 0;
  const double missingAlone = missingWhile(
      stage,
      [&] {
        bench::runFor(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(renderSeconds)));
      },
      &aloneSeconds);

  // The service with the player: claim to upload.
  PageVideoService service(api, std::make_unique<core::SystemLoad>(), videos, log);
  service.playBase = [&] { return base; };
  service.playersRunning = [] { return 1; };
  service.playerSmoothness = [&](int ms) -> async::Task<std::vector<playback::Smoothness>> {
    auto s = co_await stage.measureSmoothness(ms);
    if (!s) co_return std::vector<playback::Smoothness>{};
    co_return std::vector<playback::Smoothness>{{s->frames, s->late, s->worstMs, s->fps}};
  };
  service.render = [](PageVideoRenderer& r, PageVideoRenderer::Job j, std::string b, fs::path out) {
    r.sectionProgram = VISTARO_SECTION_PROGRAM;
    return r.render(std::move(j), std::move(b), std::move(out));
  };
  // The loop takes the job at its first step; the job is timed from there.
  server.addPrerenderJob({{"job", job}});
  service.start();
  while (service.runs().empty()) g_main_context_iteration(nullptr, TRUE);
  double jobSeconds = 0;
  const double missingJob = missingWhile(
      stage,
      [&] {
        while (!service.runs().empty()) g_main_context_iteration(nullptr, TRUE);
      },
      &jobSeconds);
  const bool uploaded = !server.requestsTo("PUT", std::string("/api/prerender/") + kKey).empty();
  service.stop();

  std::printf(
      "Seitenvideo-Dienst (1080p, %d s, 30 Bilder/s; %lld Filmseiten: %s) neben einem "
      "Player 1080p30, Last %s\n",
      kSeconds, static_cast<long long>(capacity.count), capacity.text.c_str(), loadavg().c_str());
  std::printf("  Auftrag vom Abholen bis zum Hochladen: %.1f s%s, Rendern allein: %.1f s → %.2f×\n",
              jobSeconds, uploaded ? "" : " (nicht hochgeladen!)", renderSeconds,
              jobSeconds / renderSeconds);
  std::printf(
      "  Player: %.2f %% Bilder fehlen während des Auftrags, %.2f %% allein, %.2f %% "
      "neben dem Rendern ohne Schonung\n",
      missingJob, missingAlone, missingRender);
  for (const auto& e : log.entries()) {
    if (e.text.rfind("Seitenvideo", 0) == 0) std::printf("  | %s\n", e.text.c_str());
  }
  stage.halt();
  gtk_widget_destroy(window);
  bench::runFor(std::chrono::milliseconds(300));
  return 0;
}
