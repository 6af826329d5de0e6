// The page-video service beside the players of a shop: a native player and a web player, each
// looping a 1080p30 video in a 1920×1080 window of its own, while the service takes a 1080p,
// 10 s, 30 fps page job from the fake server and renders it in sections: once as H.264 and
// once as 10-bit HEVC. For each job it prints the job's time from claim to upload against the
// same render alone (no pause per frame), and the share of frames each player misses while the
// job runs, while nothing renders, and while the render runs alone; with the 1-minute load
// average before and after. Every run lies in a new temporary folder of its own.
//
//   bench_service [--runs N] [--codec h264|hevc] [--player nativ|web]
//
// `--player` keeps only one of the two players. Several runs end with the median and range of
// every figure. The two windows stand side by
// side, so the X screen must be 3840 pixels wide (a covered web view is throttled):
//   VISTARO_TEST_SCREEN=3840x1080x24 bash scripts/test-session build/bench/bench_service --runs 5
// Asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "Drive.h"
#include "MovingBlocks.h"
#include "RunFolder.h"
#include "Runs.h"
#include "StageWindow.h"
#include "async/Join.h"
#include "async/Runtime.h"
#include "core/Log.h"
#include "pagevideo/service/PageVideoService.h"
#include "platform/web/WebKitSurface.h"
#include "platform/web/WebProfile.h"
#include "playback/LocalVideos.h"
#include "playback/NativeStage.h"
#include "playback/PlayerAddress.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pagevideo::PageVideoRenderer;
using pagevideo::PageVideoService;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 10;      // the page job
constexpr int kClipSeconds = 20;  // the players' video, looped
constexpr double kFps = 30;

json page() { return bench::movingBlocks(kSeconds); }

// The web player's page: the video fills the view and loops; every frame the engine hands to
// the page's rendering is counted (a frame never shown is never counted).
constexpr const char* kWebPlayerPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; background: #000; overflow: hidden; }
  video { width: 100%; height: 100%; object-fit: contain; }
</style></head>
<body><video id="v" src="spieler.mp4" autoplay muted loop playsinline></video>
<script>
  var v = document.getElementById('v');
  window.__shown = 0;
  if (v.requestVideoFrameCallback) {
    v.requestVideoFrameCallback(function seen() { window.__shown++; v.requestVideoFrameCallback(seen); });
  }
</script></body></html>
)HTML";

// The web player's counters, read in the page: its clock, frames shown (none without frame
// callbacks), and the media element's own count of frames decoded and dropped.
constexpr const char* kWebCounters = R"JS(
  var v = document.getElementById('v');
  var q = v && v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality() : null;
  return { t: performance.now(), shown: v && v.requestVideoFrameCallback ? window.__shown : -1,
           total: q ? q.totalVideoFrames : -1, dropped: q ? q.droppedVideoFrames : -1,
           playing: !!v && !v.paused && v.readyState >= 3 };
)JS";

struct WebCount {
  double ms = 0;
  double frames = 0;  // shown, or decoded and not dropped where frames cannot be seen
  bool seen = false;  // counted by frame callbacks
  bool playing = false;
};

// The two players of a shop, side by side (or one of them alone).
class Players {
 public:
  Players(const fs::path& folder, bool native, bool web) {
    const fs::path clip = folder / "spieler.mp4";
    if (native) {
      stage_ = std::make_unique<playback::NativeStage>();
      nativeWindow_ = bench::showInWindow(stage_->widget());
      auto resolve = [clip](const std::string&) -> std::optional<fs::path> { return clip; };
      bench::drive(
          stage_->play({}, {{"a", 0, kClipSeconds, 0, 0}}, resolve, std::nullopt, false, 0));
    }
    if (web) {
      const fs::path html = folder / "spieler.html";
      std::ofstream(html) << kWebPlayerPage;
      auto profile = platform::web::WebProfile::forDevice(
          "bench", folder / "Webdaten",
          [](const platform::VideoRequest&) { return platform::VideoResponse{}; });
      web_ = std::make_unique<platform::web::WebKitSurface>(std::move(profile),
                                                            platform::web::WebEvents{});
      const std::string url = "file://" + html.string();
      web_->setUserScripts(playback::playerUserScript({url, "BENCH", std::nullopt, ""}), "");
      // Beside the native player from the start: a web view that was covered is throttled.
      webWindow_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_move(GTK_WINDOW(webWindow_), native ? 1920 : 0, 0);
      gtk_window_set_default_size(GTK_WINDOW(webWindow_), 1920, 1080);
      gtk_widget_set_size_request(web_->widget(), 1920, 1080);
      gtk_container_add(GTK_CONTAINER(webWindow_), web_->widget());
      gtk_widget_show_all(webWindow_);
      web_->load(url);
      for (int i = 0; i < 100 && !readWeb().playing; ++i) {  // up to 20 s on a loaded machine
        bench::runFor(std::chrono::milliseconds(200));
      }
    }
    bench::runFor(std::chrono::seconds(2));
  }
  ~Players() {
    if (stage_) stage_->halt();
    if (web_) web_->detach();
    if (webWindow_) gtk_widget_destroy(webWindow_);
    if (nativeWindow_) gtk_widget_destroy(nativeWindow_);
    bench::runFor(std::chrono::milliseconds(300));
  }
  Players(const Players&) = delete;
  Players& operator=(const Players&) = delete;

  playback::NativeStage* stage() { return stage_.get(); }
  platform::web::WebSurface* web() { return web_.get(); }
  int count() const { return (stage_ ? 1 : 0) + (web_ ? 1 : 0); }

  WebCount readWeb() {
    std::optional<std::string> answer;
    auto read = [](platform::web::WebSurface& web,
                   std::optional<std::string>* out) -> async::Task<void> {
      *out = co_await web.callWithMs(kWebCounters, 0, std::chrono::seconds(10));
    };
    bench::drive(read(*web_, &answer));
    WebCount c;
    if (!answer) return c;
    json j = json::parse(*answer, nullptr, false);
    if (!j.is_object()) return c;
    c.ms = j.value("t", 0.0);
    c.playing = j.value("playing", false);
    const double shown = j.value("shown", -1.0);
    c.seen = shown >= 0;
    c.frames = c.seen ? shown : j.value("total", 0.0) - j.value("dropped", 0.0);
    return c;
  }

 private:
  std::unique_ptr<playback::NativeStage> stage_;
  GtkWidget* nativeWindow_ = nullptr;
  std::unique_ptr<platform::web::WebSurface> web_;
  GtkWidget* webWindow_ = nullptr;
};

constexpr double kNone = -1;  // a player that does not run

struct Missing {
  double native = kNone;  // percent of the frames due
  double web = kNone;
  double seconds = 0;  // how long `work` ran
};

// The share of frames each player missed while `work` ran the main loop.
template <class F>
Missing missingWhile(Players& players, F work) {
  const auto painted0 = players.stage() ? players.stage()->framesPainted() : 0;
  const WebCount web0 = players.web() ? players.readWeb() : WebCount{};
  const auto start = Clock::now();
  work();
  Missing m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (players.stage()) {
    const double painted = double(players.stage()->framesPainted() - painted0);
    const double due = kFps * m.seconds;
    m.native = std::max(0.0, (due - painted) / due * 100);
  }
  if (players.web()) {
    const WebCount web1 = players.readWeb();
    const double due = kFps * (web1.ms - web0.ms) / 1000;
    m.web = due > 0 ? std::max(0.0, (due - (web1.frames - web0.frames)) / due * 100) : 100;
  }
  return m;
}

// One job of one run: its figures and the load around it.
struct Case {
  double jobSeconds = 0;
  double renderSeconds = 0;
  bool uploaded = false;
  Missing job, alone, render;
  std::string loadBefore, loadAfter;
  std::vector<std::string> lines;  // the service's lines about the job
};

// Every figure of one codec over the runs; a player that does not run has none.
struct Series {
  bench::Runs ratio, jobSeconds, renderSeconds;
  bench::Runs nativeJob, webJob, nativeAlone, webAlone, nativeRender, webRender;

  static void put(bench::Runs& runs, double value) {
    if (value != kNone) runs.add(value);
  }
  void add(const Case& c) {
    ratio.add(c.jobSeconds / c.renderSeconds);
    jobSeconds.add(c.jobSeconds);
    renderSeconds.add(c.renderSeconds);
    put(nativeJob, c.job.native);
    put(webJob, c.job.web);
    put(nativeAlone, c.alone.native);
    put(webAlone, c.alone.web);
    put(nativeRender, c.render.native);
    put(webRender, c.render.web);
  }
};

std::string oneMinuteLoad() { return bench::loadAverage(); }

async::Task<std::optional<playback::Smoothness>> nativeSmoothness(Players& players, int ms) {
  if (!players.stage()) co_return std::nullopt;
  auto s = co_await players.stage()->measureSmoothness(ms);
  if (!s) co_return std::nullopt;
  co_return playback::Smoothness{s->frames, s->late, s->worstMs, s->fps};
}

// As the player window asks its page.
async::Task<std::optional<playback::Smoothness>> webSmoothness(Players& players, int ms) {
  if (!players.web()) co_return std::nullopt;
  auto answer = co_await players.web()->callWithMs(playback::kSmoothnessCall, ms,
                                                   std::chrono::milliseconds(ms + 2000));
  json r = answer ? json::parse(*answer, nullptr, false) : json();
  if (!r.is_object() || r.value("n", 0.0) <= 2) co_return std::nullopt;
  co_return playback::Smoothness{int(r.value("n", 0.0)), int(r.value("late", 0.0)),
                                 r.value("worst", 0.0), r.value("fps", 0.0)};
}

Case runCase(Players& players, testsupport::FakeServer& server, server::APIClient& api,
             playback::LocalVideos& videos, core::Log& log, const bench::RunFolder& folder,
             bool hevc, const std::string& key) {
  Case c;
  c.loadBefore = oneMinuteLoad();
  const std::string base = server.base() + "/";
  json job = {{"key", key},     {"seconds", kSeconds}, {"width", 1920},
              {"height", 1080}, {"fps", int(kFps)},    {"pages", {page()}}};
  if (hevc) job["codec"] = "hevc10";
  core::SystemLoad sampler;  // what the service rates this machine by: its own reading
  sampler.sample();
  const auto capacity = pagevideo::filmPageCapacity(sampler.sample(), players.count());

  // The render alone, with the film pages the service would allow, no pause per frame.
  c.render = missingWhile(players, [&] {
    PageVideoRenderer renderer;
    renderer.settings().sectionProgram = VISTARO_SECTION_PROGRAM;
    renderer.settings().parallel = capacity.count;
    PageVideoRenderer::Job order;
    order.width = 1920;
    order.height = 1080;
    order.fps = int(kFps);
    order.hevc = hevc;
    order.pages = json::array({page()});
    bench::drive(renderer.render(order, base, folder / "allein.mp4"));
  });
  c.renderSeconds = c.render.seconds;
  std::error_code ignored;
  fs::remove(folder / "allein.mp4", ignored);

  // The players alone, for as long (30 s at most: it is a share).
  c.alone = missingWhile(players, [&] {
    bench::runFor(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(c.renderSeconds, 30.0))));
  });

  // The service beside the players: the loop takes the job at its first step; the job is timed
  // from its run's start (claim and start are one turn of the main loop) to its end.
  const std::size_t logged = log.entries().size();
  PageVideoService service(api, std::make_unique<core::SystemLoad>(), videos, log);
  service.playBase = [&] { return base; };
  service.playersRunning = [&] { return players.count(); };
  // Both players measured at once, as the program measures its windows.
  service.playerSmoothness = [&](int ms) -> async::Task<std::vector<playback::Smoothness>> {
    auto [native, web] =
        co_await async::whenAll(nativeSmoothness(players, ms), webSmoothness(players, ms));
    std::vector<playback::Smoothness> out;
    if (native) out.push_back(*native);
    if (web) out.push_back(*web);
    co_return out;
  };
  service.render = [](PageVideoRenderer& r, PageVideoRenderer::Job j, std::string b, fs::path out) {
    r.settings().sectionProgram = VISTARO_SECTION_PROGRAM;
    return r.render(std::move(j), std::move(b), std::move(out));
  };
  server.addPrerenderJob({{"job", job}});
  service.start();
  while (service.runs().empty()) g_main_context_iteration(nullptr, TRUE);
  c.job = missingWhile(players, [&] {
    while (!service.runs().empty()) g_main_context_iteration(nullptr, TRUE);
  });
  c.jobSeconds = c.job.seconds;
  c.uploaded = !server.requestsTo("PUT", "/api/prerender/" + key).empty();
  service.stop();
  const auto entries = log.entries();
  for (std::size_t i = logged; i < entries.size(); ++i) {
    if (entries[i].text.rfind("Seitenvideo", 0) == 0) c.lines.push_back(entries[i].text);
  }
  c.loadAfter = oneMinuteLoad();
  return c;
}

const char* codecName(bool hevc) { return hevc ? "HEVC 10 Bit" : "H.264"; }

// A share in percent, "–" for a player that does not run.
std::string percent(double value) {
  if (value == kNone) return "–";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string summary(const bench::Runs& runs) {
  return runs.values.empty() ? "–" : runs.summary("%.2f");
}

std::string each(const bench::Runs& runs) {
  return runs.values.empty() ? "" : "   [" + runs.each("%.2f") + "]";
}

void printCase(const Case& c, bool hevc) {
  std::printf("  %s (Last vorher %s, danach %s)\n", codecName(hevc), c.loadBefore.c_str(),
              c.loadAfter.c_str());
  std::printf(
      "    Auftrag vom Abholen bis zum Hochladen: %.1f s%s, Rendern allein: %.1f s → %.2f×\n",
      c.jobSeconds, c.uploaded ? "" : " (nicht hochgeladen!)", c.renderSeconds,
      c.jobSeconds / c.renderSeconds);
  std::printf(
      "    fehlende Bilder (nativ / Web): während des Auftrags %s / %s %%, allein %s / %s %%, "
      "neben dem Rendern ohne Schonung %s / %s %%\n",
      percent(c.job.native).c_str(), percent(c.job.web).c_str(), percent(c.alone.native).c_str(),
      percent(c.alone.web).c_str(), percent(c.render.native).c_str(),
      percent(c.render.web).c_str());
  for (const auto& line : c.lines) std::printf("    | %s\n", line.c_str());
  std::fflush(stdout);
}

void printSeries(const Series& s, bool hevc) {
  std::printf("  %s, Median (Spanne), je Lauf Wert@Last:\n", codecName(hevc));
  std::printf("    Auftrag / Rendern allein: %s ×   [%s]\n", s.ratio.summary("%.2f").c_str(),
              s.ratio.each("%.2f").c_str());
  std::printf("    Auftrag: %s s, Rendern allein: %s s\n", s.jobSeconds.summary("%.1f").c_str(),
              s.renderSeconds.summary("%.1f").c_str());
  std::printf("    nativ fehlt während des Auftrags: %s %%%s\n", summary(s.nativeJob).c_str(),
              each(s.nativeJob).c_str());
  std::printf("    Web fehlt während des Auftrags:   %s %%%s\n", summary(s.webJob).c_str(),
              each(s.webJob).c_str());
  std::printf("    allein (nativ / Web): %s / %s %%\n", summary(s.nativeAlone).c_str(),
              summary(s.webAlone).c_str());
  std::printf("    neben dem Rendern ohne Schonung (nativ / Web): %s / %s %%\n",
              summary(s.nativeRender).c_str(), summary(s.webRender).c_str());
}

int usage() {
  std::fprintf(stderr,
               "Aufruf: bench_service [--runs N] [--codec h264|hevc] [--player nativ|web]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  std::vector<bool> codecs = {false, true};
  bool native = true, web = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) return usage();
    } else if (arg == "--codec" && i + 1 < argc) {
      const std::string codec = argv[++i];
      if (codec == "h264") {
        codecs = {false};
      } else if (codec == "hevc") {
        codecs = {true};
      } else {
        return usage();
      }
    } else if (arg == "--player" && i + 1 < argc) {
      const std::string player = argv[++i];
      if (player != "nativ" && player != "web") return usage();
      native = player == "nativ";
      web = player == "web";
    } else {
      return usage();
    }
  }

  async::initMainThread();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::printf("Kein X-Server: die Messung entfällt\n");
    return 0;
  }
  if (native && web && gdk_window_get_width(gdk_get_default_root_window()) < 3840) {
    std::printf(
        "Hinweis: der Bildschirm ist schmaler als 3840 Pixel, die Player überdecken sich "
        "(VISTARO_TEST_SCREEN=3840x1080x24)\n");
  }

  Series series[2];
  for (int run = 1; run <= runs; ++run) {
    const bench::RunFolder folder("service");  // first: it outlives the store and the log
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" +
        std::to_string(kClipSeconds) + " -c:v libx264 -pix_fmt yuv420p -g 60 '" +
        (folder / "spieler.mp4").string() + "'";
    if (std::system(make.c_str()) != 0) return 1;

    testsupport::FakeServer server;
    testsupport::addFilmPages(server);
    server.account().maxPollHold = std::chrono::milliseconds(0);
    core::Log log(folder / "log");
    playback::LocalVideos videos(folder / "Seitenvideos");
    server::APIClient api(server.base(), std::string("demo-token"));
    Players players(folder.path(), native, web);

    std::printf("Lauf %d von %d: Seitenvideo-Dienst (1080p, %d s, 30 Bilder/s) neben %s\n", run,
                runs, kSeconds,
                native && web ? "einem nativen und einem Web-Player (je 1080p30)"
                : native      ? "einem nativen Player (1080p30)"
                              : "einem Web-Player (1080p30)");
    int index = 0;
    for (bool hevc : codecs) {
      const std::string key = "0000000000000bbb-0000000" + std::to_string(++index);
      const Case c = runCase(players, server, api, videos, log, folder, hevc, key);
      printCase(c, hevc);
      series[hevc].add(c);
    }
  }
  if (runs > 1) {
    std::printf("Zusammenfassung über %d Läufe (Last: 1-Minuten-Mittel am Ende jedes Auftrags)\n",
                runs);
    for (bool hevc : codecs) printSeries(series[hevc], hevc);
  }
  return 0;
}
