// The frame smoother on its own at 1080p and 2160p: wall time per frame with every row
// worker, and the processor time all threads spent on it per frame. Prints figures only.

#include <ctime>
#include <memory>

#include <benchmark/benchmark.h>

#include "PagePicture.h"
#include "pagevideo/render/FrameSmoother.h"

namespace {

using platform::media::PixelFormat;
using platform::media::VideoFrame;

// A typical page: one flat background with a few flat panels and lines of text-like marks.
VideoFrame flatPage(int w, int h) {
  VideoFrame f = VideoFrame::make(PixelFormat::bgra, w, h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = f.row(y);
    for (int x = 0; x < w; ++x) {
      const bool panel = x > w / 10 && x < w / 2 && y > h / 8 && y < h * 7 / 8;
      const bool mark = panel && (y / 12) % 4 == 1 && (x / 7) % 3 != 0;
      const std::uint8_t v = mark ? 20 : (panel ? 235 : 90);
      row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
      row[x * 4 + 3] = 255;
    }
  }
  return f;
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void run(benchmark::State& state, bool flat) {
  const int h = int(state.range(0)), w = h * 16 / 9;
  auto smoother = pagevideo::FrameSmoother::make(w, h);
  const VideoFrame src = flat ? flatPage(w, h) : bench::pagePicture(w, h);
  VideoFrame dst = VideoFrame::make(PixelFormat::yuv420p10, w, h);
  smoother->apply(src, dst);  // tables built, caches warm
  const double cpu0 = processSeconds();
  for (auto _ : state) smoother->apply(src, dst);
  state.counters["cpu_ms"] = (processSeconds() - cpu0) * 1000.0 / double(state.iterations());
}

void BM_SmoothGradient(benchmark::State& state) { run(state, false); }
void BM_SmoothFlatPage(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_SmoothGradient)->Arg(1080)->Arg(2160)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothFlatPage)->Arg(1080)->Arg(2160)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
