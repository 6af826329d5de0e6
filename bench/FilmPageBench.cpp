// Film page throughput: frames per second of "frame(t) + snapshot" at 1080p and 2160p with
// 1, 2 and 4 film pages driven at once, against the fixture film page on a local server.
// The ceiling a whole render can reach. Needs an X server (make bench starts one); prints
// figures, asserts nothing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "Drive.h"
#include "async/Join.h"
#include "async/Runtime.h"
#include "async/Spawn.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/media/FramePool.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"

namespace {

using nlohmann::json;
using pagevideo::PageVideoRenderer;
using FilmView = PageVideoRenderer::FilmView;
using Clock = std::chrono::steady_clock;

// Sets both the rate given to the page and the time step between frames.
constexpr int kFps = 30;
// Frames drawn on each page before the clock starts; the measured ones follow on from number 5.
constexpr int kWarmUp = 5;

// Twelve blocks crossing the page, a few of them large.
json benchPage(int width, int height) {
  json blocks = json::array();
  for (int i = 0; i < 12; ++i) {
    // Blocks 0, 4 and 8 are large: at a height of 1080 they measure 360 pixels, the others 108.
    // Positions and movements scale with the page as well.
    int size = (i % 4 == 0) ? height / 3 : height / 10;
    blocks.push_back({{"id", "b" + std::to_string(i)},
                      {"x", (i * width) / 14},
                      {"y", (i * height) / 13},
                      {"w", size},
                      {"h", size},
                      {"color", i % 2 ? "#3366cc" : "#cc6633"},
                      {"dx", width / 3},
                      {"dy", (i % 3 - 1) * height / 8}});
  }
  // The length leaves room for the measured frames: with 5 + 90 of them the last is at about 3133
  // ms.
  return {{"duration_ms", 20000}, {"layout", {{"background", "#f4f1ea"}, {"blocks", blocks}}}};
}

// The view belongs to the renderer in measure(), which must stay alive until this task has ended.
async::Task<void> drivePage(FilmView* view, int first, int count) {
  auto pool = platform::media::FramePool::make(platform::media::PixelFormat::bgra, view->width(),
                                               view->height(), 3);
  for (int i = first; i < first + count; ++i) {
    // Page time in milliseconds; the floating-point 1000.0 avoids rounding the step to 33, so
    // frame 5 is at 166.67.
    json args = {{"t", i * 1000.0 / kFps}};
    co_await view->call(std::string(pagevideo::film::kFrameUnchanged), std::move(args));
    auto frame = co_await view->snapshot(pool);
    (void)frame;
  }
}

// The base address is taken by value so that the coroutine holds its own copy across its
// suspensions.
async::Task<void> measure(std::string base, int width, int height, int pages, int frames) {
  PageVideoRenderer renderer;
  FilmView* main = co_await renderer.open(width, height, base);
  std::vector<FilmView*> views;
  views.push_back(main);
  for (int i = 1; i < pages; ++i) {
    FilmView* extra = co_await renderer.openExtraView(width, height, base);
    // The exception passes through drive() to main(), which reports this combination as failed.
    if (!extra) throw std::runtime_error("Filmseite nicht bereit");
    views.push_back(extra);
  }
  // Pages are set up and warmed one after another, so none of this falls into the timed part.
  for (FilmView* view : views) {
    json args = {
        {"pages", json::array({benchPage(width, height)})}, {"loop", false}, {"fps", kFps}};
    co_await view->call(std::string(pagevideo::film::kSetupDuration), std::move(args));
    co_await drivePage(view, 0, kWarmUp);
  }
  async::TaskGroup group;
  for (FilmView* view : views) group.add(drivePage(view, kWarmUp, frames));
  auto start = Clock::now();
  co_await group.wait();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // With 2 pages, 90 frames each and 3 s this gives 60 frames per second in total, 30 per page and
  // 33.3 ms per frame.
  double total = double(frames) * pages / seconds;
  std::printf("%5dx%-5d %d Filmseite(n): %6.1f Bilder/s gesamt, %6.1f je Seite, %6.1f ms je Bild\n",
              width, height, pages, total, total / pages, 1000.0 / (total / pages));
  // Shows each result at once even when the output goes to a pipe or file, where it would be
  // buffered.
  std::fflush(stdout);
  renderer.closeAll();
}

}  // namespace

int main(int argc, char** argv) {
  async::initMainThread();
  // GTK must be initialised before the renderer opens its first page.
  gtk_init(&argc, &argv);
  testsupport::FakeServer server;
  testsupport::addFilmPages(server);
  std::printf("Filmseite: frame(t) + Schnappschuss (Skript und Bild je Bild)\n");
  struct Size {
    int width, height, frames;
  };
  std::vector<Size> sizes{{1920, 1080, 90}, {3840, 2160, 30}};
  // bench_filmpage WIDTH HEIGHT: one size only.
  if (argc >= 3) sizes = {{std::atoi(argv[1]), std::atoi(argv[2]), 60}};
  for (Size size : sizes) {
    // Each combination runs measure() anew with its own renderer, so no pages carry over from the
    // one before.
    for (int pages : {1, 2, 4}) {
      try {
        bench::drive(measure(server.base() + "/", size.width, size.height, pages, size.frames));
      } catch (const std::exception& e) {
        // A failed combination prints its error in place of figures and the remaining ones still
        // run.
        std::printf("%5dx%-5d %d Filmseite(n): Fehler: %s\n", size.width, size.height, pages,
                    e.what());
      }
    }
  }
  return 0;
}
