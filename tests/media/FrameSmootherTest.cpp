#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "media/TestFrames.h"
#include "pagevideo/render/FrameSmoother.h"
#include "pagevideo/render/SmootherKernels.h"

namespace {

using pagevideo::FrameSmoother;
using platform::media::PixelFormat;
using platform::media::VideoFrame;

VideoFrame smooth(FrameSmoother& s, const VideoFrame& src) {
  VideoFrame out = VideoFrame::make(PixelFormat::yuv420p10, src.width, src.height);
  s.apply(src, out);
  return out;
}

// Limited-range BT.709 luma of an 8-bit grey level, in 10 bits.
double greyLuma(int level) { return 64.0 + 876.0 * level / 255.0; }

double columnMean(const VideoFrame& f, int x) {
  double sum = 0;
  for (int y = 0; y < f.height; ++y) sum += f.y[std::size_t(y) * f.width + x];
  return sum / f.height;
}

// Left half `left`, right half `right`, grey.
VideoFrame stepFrame(int width, int height, int left, int right) {
  VideoFrame f = VideoFrame::make(PixelFormat::bgra, width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = x < width / 2 ? left : right;
      std::uint8_t* p = f.row(y) + x * 4;
      p[0] = p[1] = p[2] = std::uint8_t(v);
      p[3] = 255;
    }
  }
  return f;
}

TEST(FrameSmoother, DebandDistancesScaleWithHeight) {
  struct Row {
    int width, height;
    double first, second;
  };
  for (const Row& r :
       {Row{1920, 1080, 16, 32}, Row{3840, 2160, 32, 64}, Row{1280, 720, 10.6667, 21.3333}}) {
    auto s = FrameSmoother::make(r.width, r.height);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->range(0), r.first, 1e-3) << r.height;
    EXPECT_NEAR(s->range(1), r.second, 1e-3) << r.height;
  }
  EXPECT_FALSE(FrameSmoother::make(321, 180)) << "odd widths have no 4:2:0 layout";
  EXPECT_FALSE(FrameSmoother::make(0, 0));
  EXPECT_FALSE(FrameSmoother::make(100000, 100000)) << "no tables for sizes no encoder takes";
}

// A step of one 8-bit level is blended across the boundary; a step of two levels (the
// threshold) stays sharp. Grain averages out over a column.
TEST(FrameSmoother, SmoothsStepsBelowTwoLevelsAndKeepsEdges) {
  const int w = 96, h = 720;  // scale 2/3: passes of about 10.7 and 21.3 pixels
  auto s = FrameSmoother::make(w, h);
  ASSERT_TRUE(s);
  {
    const VideoFrame out = smooth(*s, stepFrame(w, h, 100, 101));
    const double low = greyLuma(100), high = greyLuma(101);
    // Next to the boundary the columns lie clearly between the two levels.
    EXPECT_GT(columnMean(out, w / 2 - 1), low + 0.5);
    EXPECT_LT(columnMean(out, w / 2), high - 0.5);
    // Far from it they keep their level.
    EXPECT_NEAR(columnMean(out, 2), low, 0.3);
    EXPECT_NEAR(columnMean(out, w - 3), high, 0.3);
  }
  {
    const VideoFrame out = smooth(*s, stepFrame(w, h, 100, 102));
    EXPECT_NEAR(columnMean(out, w / 2 - 1), greyLuma(100), 0.3);
    EXPECT_NEAR(columnMean(out, w / 2), greyLuma(102), 0.3);
  }
}

TEST(FrameSmoother, GrainStaysWithinOneLevel) {
  const int w = 320, h = 180;
  auto s = FrameSmoother::make(w, h);
  ASSERT_TRUE(s);
  const VideoFrame out = smooth(*s, *mediatest::flatFrame(w, h, {128, 128, 128}));
  const double expected = greyLuma(128);
  int lowest = 1023, highest = 0;
  for (std::uint16_t v : out.y) {
    lowest = std::min<int>(lowest, v);
    highest = std::max<int>(highest, v);
  }
  // One 8-bit level is 876/255 ≈ 3.4 steps of 10-bit luma, plus rounding.
  EXPECT_GE(lowest, std::floor(expected - 876.0 / 255.0 - 0.5));
  EXPECT_LE(highest, std::ceil(expected + 876.0 / 255.0 + 0.5));
  EXPECT_LT(lowest, highest) << "no grain at all";
  for (std::uint16_t v : out.cb) EXPECT_NEAR(v, 512, 1);
  for (std::uint16_t v : out.cr) EXPECT_NEAR(v, 512, 1);
}

TEST(FrameSmoother, MapsColoursToBt709LimitedRange) {
  struct Row {
    const char* name;
    mediatest::Colour rgb;
    double y, cb, cr;
  };
  const Row rows[] = {
      {"black", {0, 0, 0}, 64, 512, 512},
      {"white", {255, 255, 255}, 940, 512, 512},
      {"red", {255, 0, 0}, 250.2, 409.3, 960},
      {"blue", {0, 0, 255}, 127.2, 960, 470.9},
  };
  const int w = 64, h = 64;
  auto s = FrameSmoother::make(w, h);
  ASSERT_TRUE(s);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const VideoFrame out = smooth(*s, *mediatest::flatFrame(w, h, r.rgb));
    double y = 0, cb = 0, cr = 0;
    for (auto v : out.y) y += v;
    for (auto v : out.cb) cb += v;
    for (auto v : out.cr) cr += v;
    // Grain is clipped at black and white, so the means may sit up to a level inside.
    EXPECT_NEAR(y / out.y.size(), r.y, 2.0);
    EXPECT_NEAR(cb / out.cb.size(), r.cb, 2.0);
    EXPECT_NEAR(cr / out.cr.size(), r.cr, 2.0);
    for (auto v : out.y) ASSERT_NEAR(v, r.y, 4.0);
  }
}

// The same input gives the same bytes: again, from another smoother, and from the plain C++
// kernels as from the AVX2 ones (so machines with and without AVX2 write the same video).
TEST(FrameSmoother, SameInputGivesSameBytes) {
  const int w = 480, h = 270;
  VideoFrame src = VideoFrame::make(PixelFormat::bgra, w, h);
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = src.row(y) + x * 4;
      // Gentle gradients with small noise, and a few hard edges.
      const int base = (x / 60) % 2 ? 200 : 40 + x / 8;
      for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(base + c * 3 + int(random() % 2));
      p[3] = 255;
    }
  }
  auto first = FrameSmoother::make(w, h);
  auto second = FrameSmoother::make(w, h);
  const VideoFrame a = smooth(*first, src);
  const VideoFrame b = smooth(*first, src);
  const VideoFrame c = smooth(*second, src);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.cb, b.cb);
  EXPECT_EQ(a.cr, b.cr);
  EXPECT_EQ(a.y, c.y);
  EXPECT_EQ(a.cr, c.cr);
  if (!pagevideo::kernels::vectorKernelsAvailable()) GTEST_SKIP() << "no AVX2 here";
  pagevideo::kernels::setVectorKernels(false);
  const VideoFrame plain = smooth(*first, src);
  pagevideo::kernels::setVectorKernels(true);
  EXPECT_EQ(a.y, plain.y);
  EXPECT_EQ(a.cb, plain.cb);
  EXPECT_EQ(a.cr, plain.cr);
}

}  // namespace
