// Patching against the whole render: the 1080p, 30 fps fixture page (10 s, or as long as the
// command line says) rendered whole,
// then patched after one small block changed (its colour; under 10 % of the frame) and after
// nothing changed, in H.264 and 10-bit HEVC, with the same sections. Prints each patch's time
// as a share of the whole render and where the patched frames' time went; asserts nothing.
// Needs an X display (run it through scripts/test-session).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <glib.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include "Drive.h"
#include "MovingBlocks.h"
#include "RunFolder.h"
#include "async/Pools.h"
#include "core/Log.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"

namespace {

using nlohmann::json;
using pagevideo::PageVideoRenderer;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
int seconds = 10;  // the page's length; "4s" on the command line makes it 4 s

// The looping fixture page; with `changed`, block b1 (which moves only 60 pixels down) has
// another colour.
json page(bool changed) {
  json p = bench::movingBlocks(seconds);
  p["intro_ms"] = 0;
  p["loop_ms"] = seconds * 1000;
  if (changed) p["layout"]["blocks"][1]["color"] = "#1f9e4a";
  return p;
}

PageVideoRenderer::Job job(bool hevc, bool changed) {
  PageVideoRenderer::Job j;
  j.width = kWidth;
  j.height = kHeight;
  j.fps = kFps;
  j.hevc = hevc;
  j.loop = true;
  j.pages = json::array({page(changed)});
  return j;
}

// Processor seconds of this process and of its ended children (film pages' web processes,
// section helpers): on a busy machine the work a render costs, where its wall time depends
// on what else runs.
double processorSeconds() {
  double sum = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    sum += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return sum;
}

// Lets the ended web processes and helpers be reaped, so their time counts.
void settle() {
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
  }
}

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  testsupport::FakeServer server;
  testsupport::addFilmPages(server);
  server::APIClient api(server.base(), std::nullopt);
  const std::string base = server.base() + "/";
  const bench::RunFolder dir("patch");
  // bench_patch [h264 | hevc [PAGES [inprocess]]]
  // bench_patch [h264 | hevc] [PAGES] [inprocess] [SECONDSs] [immer] [ohne-ausschnitt], in any
  // order; "immer" patches pages however short, "ohne-ausschnitt" draws patched areas on the
  // whole film page.
  std::string only;
  std::int64_t pages = std::max<unsigned>(2, async::poolSizes().processors / 2);
  bool inProcess = false;
  bool always = false;
  bool noAreaPages = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "h264" || a == "hevc") {
      only = a;
    } else if (a == "inprocess") {
      inProcess = true;
    } else if (a == "immer") {
      always = true;
    } else if (a == "ohne-ausschnitt") {
      noAreaPages = true;
    } else if (!a.empty() && a.back() == 's') {
      seconds = std::max(1, std::atoi(a.c_str()));
    } else {
      pages = std::max<std::int64_t>(1, std::atoll(a.c_str()));
    }
  }
  std::printf("Flicken %dx%d, %d s, %d fps, %lld Filmseiten%s (%u Kerne)\n", kWidth, kHeight,
              seconds, kFps, static_cast<long long>(pages),
              inProcess ? " in diesem Prozess" : " mit Abschnitt-Helfern",
              async::poolSizes().processors);
  std::int64_t logMark = 0;
  for (bool hevc : {false, true}) {
    if ((only == "h264" && hevc) || (only == "hevc" && !hevc)) continue;
    const char* name = hevc ? "HEVC 10 Bit" : "H.264";
    auto renderer = [&] {
      auto r = std::make_unique<PageVideoRenderer>();
      r->settings().parallel = pages;
      r->settings().api = &api;
      if (always) {
        r->settings().shortestPatch = 0;
        r->settings().patchHevc = true;
      }
      r->settings().areaPages = !noAreaPages;
      r->settings().sectionProgram = inProcess ? "" : VISTARO_SECTION_PROGRAM;
      r->settings().temporaryFolder = dir.path();
      return r;
    };
    // The whole render of the old layout is the older video.
    const auto old = dir / "alt.mp4";
    auto whole = renderer();
    auto start = Clock::now();
    double cpu = processorSeconds();
    bench::drive(whole->render(job(hevc, false), base, old));
    whole.reset();
    const double wholeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    settle();
    const double wholeCpu = processorSeconds() - cpu;
    server.addFile("/alt.mp4", bytesOf(old), "video/mp4");
    std::printf("  %-12s ganz: %.1f s (Prozessor %.1f s)\n", name, wholeSeconds, wholeCpu);
    std::fflush(stdout);

    for (bool changed : {true, false}) {
      auto patcher = renderer();
      auto j = job(hevc, changed);
      char loop[40];
      std::snprintf(loop, sizeof loop, "0.0000,%d.0000", seconds);
      j.previous =
          PageVideoRenderer::Previous{server.base() + "/alt.mp4", page(false)["layout"], loop, 1};
      start = Clock::now();
      cpu = processorSeconds();
      bench::drive(patcher->render(j, base, dir / "neu.mp4"));
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      settle();
      const double patchCpu = processorSeconds() - cpu;
      const auto& t = patcher->result().patchTimes;
      std::printf("  %-12s %s: %.1f s = %.2f× ganz, Prozessor %.1f s = %.2f× ganz (%s)\n", name,
                  changed ? "ein Block neu" : "unverändert", seconds, seconds / wholeSeconds,
                  patchCpu, patchCpu / wholeCpu, patcher->result().note.c_str());
      for (const auto& e : core::Log::shared().entries()) {
        if (e.text.rfind("Seitenvideo geflickt: vorbereiten", 0) == 0 && e.id > logMark) {
          std::printf("               %s\n", e.text.c_str());
          logMark = e.id;
        }
      }
      if (changed) {
        std::printf(
            "               Filmseiten öffnen %.1f s, Abschnitte %.1f s, zusammenfügen %.1f s\n",
            t.pages, t.sections, t.stitch);
        std::printf(
            "               Hauptfilmseite wartet auf: Öffnen und Vorlauf %.1f s, Bildskript %.1f "
            "s, "
            "Schnappschuss %.1f s, altes Bild %.1f s, Einsetzen %.1f s, Encoder %.1f s\n",
            t.open, t.page, t.snapshot, t.decode, t.compose, t.encode);
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
