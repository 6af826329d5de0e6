// Whole-page render throughput: a 1080p, 10 s, 30 fps fixture page with moving blocks rendered
// to H.264 and to 10-bit HEVC, in one pass and in sections on several film pages; beside each,
// the encoder-only rate for frames of that same video, measured right after each render: median
// and range of five runs with the load average at each. Prints figures; asserts nothing.
// Needs an X display (run it through scripts/test-session).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

#include "Drive.h"
#include "MovingBlocks.h"
#include "RunFolder.h"
#include "Runs.h"
#include "async/Pools.h"
#include "async/Spawn.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/WriterSettings.h"
#include "platform/media/FramePool.h"
#include "platform/media/VideoReader.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"

namespace {

using nlohmann::json;
using pagevideo::PageVideoRenderer;
using platform::media::VideoFrame;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kSeconds = 10;
constexpr int kEncoderFrames = 30;  // distinct frames kept for the encoder-only run

json page() { return bench::movingBlocks(kSeconds); }

PageVideoRenderer::Job job(bool hevc) {
  PageVideoRenderer::Job j;
  j.width = kWidth;
  j.height = kHeight;
  j.fps = kFps;
  j.hevc = hevc;
  j.pages = json::array({page()});
  return j;
}

// Encodes `count` frames cycling through `frames` with the job's writer; seconds taken.
async::Task<void> encodeOnly(PageVideoRenderer::Job j, std::filesystem::path out,
                             const std::vector<std::shared_ptr<const VideoFrame>>* frames,
                             int count, double* seconds) {
  auto writer = co_await pagevideo::makeWriter(j, out);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) co_await writer->append((*frames)[i % frames->size()], i);
  co_await writer->finish(count);
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

// FNV-1a over the decoded pictures of `file`: the same for two renders whose frames and
// encoder settings are the same.
std::uint64_t framesHash(const std::filesystem::path& file) {
  auto reader = platform::media::VideoReader::open(file, platform::media::PixelFormat::bgra);
  std::uint64_t h = 1469598103934665603ull;
  while (auto f = reader->next()) {
    for (const std::uint8_t v : f->picture.bgra) h = (h ^ v) * 1099511628211ull;
  }
  return h;
}

std::vector<std::shared_ptr<const VideoFrame>> firstFrames(const std::filesystem::path& file) {
  auto reader = platform::media::VideoReader::open(file, platform::media::PixelFormat::bgra);
  std::vector<std::shared_ptr<const VideoFrame>> frames;
  while (frames.size() < std::size_t(kEncoderFrames)) {
    auto f = reader->next();
    if (!f) break;
    frames.push_back(std::make_shared<VideoFrame>(std::move(f->picture)));
  }
  return frames;
}

// Where one frame's time goes on a single film page: the frame script alone, the same as a
// warm-up step, then the snapshot alone, each over `count` frames.
async::Task<void> pageSplit(std::string base, int count, double* scriptMs, double* warmMs,
                            double* snapMs) {
  PageVideoRenderer renderer;
  auto* view = co_await renderer.open(kWidth, kHeight, base);
  json args = {{"pages", json::array({page()})}, {"loop", false}, {"fps", kFps}};
  co_await view->call(
      "var r = await QUORVELFilm.setup({ pages: pages, span: false, loop: loop, "
      "fps: fps }); return r.duration_ms;",
      std::move(args));
  auto pool = platform::media::FramePool::make(platform::media::PixelFormat::bgra, kWidth, kHeight);
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    json t = {{"t", i * 1000.0 / kFps}};
    co_await view->call("await QUORVELFilm.frame(t);", std::move(t));
  }
  *scriptMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
  // The same steps as a section's warm-up plays them: drawn through the graphics stack.
  view->setGraphicsDrawing(true);
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    json t = {{"t", i * 1000.0 / kFps}};
    co_await view->call("await QUORVELFilm.frame(t);", std::move(t));
  }
  *warmMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
  view->setGraphicsDrawing(false);
  (void)co_await PageVideoRenderer::snapshot(view, pool);  // the first one after the switch is slow
  start = Clock::now();
  for (int i = 0; i < count; ++i) (void)co_await PageVideoRenderer::snapshot(view, pool);
  *snapMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
  renderer.closeAll();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  testsupport::FakeServer server;
  testsupport::addFilmPages(server);
  const std::string base = server.base() + "/";
  const bench::RunFolder dir("render");
  const int frames = kSeconds * kFps;
  const std::int64_t sections = std::max<unsigned>(2, async::poolSizes().processors / 2);

  std::printf(
      "Seitenvideo %dx%d, %d s, %d fps (%u Kerne, %u Encoder-Threads), je Fall %d Läufe: Median"
      " (Spanne)\n",
      kWidth, kHeight, kSeconds, kFps, async::poolSizes().processors,
      async::poolSizes().encoderThreads, bench::runCount());
  double scriptMs = 0, warmMs = 0, snapMs = 0;
  bench::drive(pageSplit(base, 60, &scriptMs, &warmMs, &snapMs));
  std::printf(
      "  eine Filmseite: Bildskript %.1f ms (im Vorlauf %.1f ms), Schnappschuss %.1f ms je Bild\n",
      scriptMs, warmMs, snapMs);
  std::fflush(stdout);
  // bench_render [h264 | hevc [PAGES [inprocess]]]: one codec only, with one number of film
  // pages only; sections in section helpers, or with "inprocess" on film pages of this process.
  const std::string only = argc > 1 ? argv[1] : "";
  const std::int64_t onlyPages = argc > 2 ? std::atoll(argv[2]) : 0;
  const bool inProcess = argc > 3 && std::string(argv[3]) == "inprocess";
  for (bool hevc : {false, true}) {
    if ((only == "h264" && hevc) || (only == "hevc" && !hevc)) continue;
    for (std::int64_t parallel : {std::int64_t(1), sections}) {
      if (onlyPages > 0) parallel = onlyPages;
      // Each run renders the page, then encodes frames of that video with the job's writer
      // alone, so both figures of a run see the same load.
      bench::Runs render, encoder, share;
      std::uint64_t hash = 0;
      for (int run = 0; run < bench::runCount(); ++run) {
        PageVideoRenderer renderer;
        renderer.settings().parallel = parallel;
        renderer.settings().sectionProgram = inProcess ? "" : VISTARO_SECTION_PROGRAM;
        const auto out = dir / (std::string(hevc ? "hevc" : "h264") + ".mp4");
        const auto start = Clock::now();
        bench::drive(renderer.render(job(hevc), base, out));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        double encodeSeconds = 0;
        const auto input = firstFrames(out);
        bench::drive(encodeOnly(job(hevc), dir / "encode.mp4", &input, frames, &encodeSeconds));
        render.add(frames / seconds);
        encoder.add(frames / encodeSeconds);
        share.add(100.0 * encodeSeconds / seconds);
        if (run == 0) hash = framesHash(out);
      }
      std::printf(
          "  %-12s %lld Filmseite(n)%s: %s Bilder/s gesamt, Encoder allein %s Bilder/s, Anteil"
          " %s %% (Bilder-Hash %016llx)\n",
          hevc ? "HEVC 10 Bit" : "H.264", static_cast<long long>(parallel),
          parallel < 2 ? "" : (inProcess ? " in diesem Prozess" : " in Abschnitt-Helfern"),
          render.summary("%.1f").c_str(), encoder.summary("%.1f").c_str(),
          share.summary("%.0f").c_str(), static_cast<unsigned long long>(hash));
      std::printf("      Läufe gesamt (Bilder/s@Last): %s\n", render.each("%.1f").c_str());
      std::printf("      Läufe Encoder allein:         %s\n", encoder.each("%.1f").c_str());
      std::printf("      Läufe Anteil (%%):              %s\n", share.each("%.0f").c_str());
      std::fflush(stdout);
      if (onlyPages > 0) break;
    }
  }
  return 0;
}
