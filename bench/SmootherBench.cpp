// The frame smoother on its own at 1080p and 2160p, for a gradient picture and a flat page:
// wall time per frame with the whole fork-join pool and the processor time all threads spent
// on it per frame, as median and range of five runs with the load average at each, and a hash
// of the output so a change to the kernels can be checked to keep every byte. Prints figures
// only.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "PagePicture.h"
#include "Runs.h"
#include "async/ForkJoin.h"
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

// FNV-1a over the three planes.
std::uint64_t frameHash(const VideoFrame& f) {
  std::uint64_t h = 1469598103934665603ull;
  for (const auto* plane : {&f.y, &f.cb, &f.cr}) {
    for (const std::uint16_t v : *plane) {
      h = (h ^ (v & 255)) * 1099511628211ull;
      h = (h ^ (v >> 8)) * 1099511628211ull;
    }
  }
  return h;
}

void run(const char* name, bool flat, int h, int frames) {
  const int w = h * 16 / 9;
  auto smoother = pagevideo::FrameSmoother::make(w, h);
  const VideoFrame src = flat ? flatPage(w, h) : bench::pagePicture(w, h);
  VideoFrame dst = VideoFrame::make(PixelFormat::yuv420p10, w, h);
  smoother->apply(src, dst);  // tables built, caches warm
  bench::Runs wall, cpu;
  for (int r = 0; r < bench::runCount(); ++r) {
    const double cpu0 = bench::processSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) smoother->apply(src, dst);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu.add((bench::processSeconds() - cpu0) * 1000.0 / frames);
    wall.add(ms / frames);
  }
  std::printf("  %-9s %4dp: %s ms je Bild, Prozessorzeit %s ms (Hash %016llx)\n", name, h,
              wall.summary("%.1f").c_str(), cpu.summary("%.1f").c_str(),
              static_cast<unsigned long long>(frameHash(dst)));
  std::printf("                  Läufe (ms@Last): %s\n", wall.each("%.1f").c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // bench_smoother [gradient | flat [HEIGHT [FRAMES]]]: one picture and height only, FRAMES
  // frames per run.
  const std::string only = argc > 1 ? argv[1] : "";
  const int onlyHeight = argc > 2 ? std::atoi(argv[2]) : 0;
  const int onlyFrames = argc > 3 ? std::max(1, std::atoi(argv[3])) : 0;
  std::printf("Glätter allein, %d Threads, je Fall %d Läufe: Median (Spanne)\n",
              async::ForkJoinPool::shared().threads(), bench::runCount());
  for (const bool flat : {false, true}) {
    if ((only == "gradient" && flat) || (only == "flat" && !flat)) continue;
    for (const int h : {1080, 2160}) {
      if (onlyHeight && h != onlyHeight) continue;
      run(flat ? "Seite" : "Verlauf", flat, h, onlyFrames ? onlyFrames : (h > 1080 ? 20 : 60));
    }
  }
  return 0;
}
