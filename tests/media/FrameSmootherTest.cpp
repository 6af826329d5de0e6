#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "media/TestFrames.h"
#include "pagevideo/render/FlatTiles.h"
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

// The threshold holds per channel: a step in red, green or blue alone blends at one level
// and stays sharp at two, however little the other channels differ. Measured on the chroma
// planes, which every channel moves and the grain (the same in R, G and B) leaves alone.
TEST(FrameSmoother, ThresholdHoldsForEachChannelAlone) {
  const int w = 96, h = 720;
  auto s = FrameSmoother::make(w, h);
  ASSERT_TRUE(s);
  // Mean Cb and Cr over a chroma column, far inside each half and right at the boundary.
  const auto columns = [&](const VideoFrame& f) {
    const int cw = f.chromaWidth(), ch = f.chromaHeight();
    const auto mean = [&](const std::vector<std::uint16_t>& plane, int x) {
      double sum = 0;
      for (int y = 0; y < ch; ++y) sum += plane[std::size_t(y) * cw + x];
      return sum / ch;
    };
    const auto at = [&](int x) { return std::array<double, 2>{mean(f.cb, x), mean(f.cr, x)}; };
    return std::array<std::array<double, 2>, 4>{at(1), at(cw / 2 - 1), at(cw / 2), at(cw - 2)};
  };
  for (int channel = 0; channel < 3; ++channel) {
    for (int step : {1, 2}) {
      SCOPED_TRACE("channel " + std::to_string(channel) + ", step " + std::to_string(step));
      VideoFrame src = stepFrame(w, h, 100, 100);
      for (int y = 0; y < h; ++y) {
        for (int x = w / 2; x < w; ++x) src.row(y)[x * 4 + (2 - channel)] = 100 + step;
      }
      const auto c = columns(smooth(*s, src));
      // How far the boundary columns moved from their own side's level.
      double moved = 0;
      for (int k = 0; k < 2; ++k) {
        moved += std::abs(c[1][k] - c[0][k]) + std::abs(c[2][k] - c[3][k]);
      }
      if (step == 1) {
        EXPECT_GT(moved, 0.2) << "a one-level step was not blended";
      } else {
        EXPECT_LT(moved, 0.05) << "a two-level step was blended";
      }
    }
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
// kernels as from the AVX2 ones (so machines with and without AVX2 write the same video). Also
// at 2160 rows, where the samples reach 65 rows and columns and a strip's plan has runs
// both near the edges and inside, and for a frame narrower than the samples reach.
TEST(FrameSmoother, SameInputGivesSameBytes) {
  for (const auto& [w, h] : {std::pair{480, 270}, std::pair{520, 2160}, std::pair{24, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    VideoFrame src = VideoFrame::make(PixelFormat::bgra, w, h);
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = src.row(y) + x * 4;
        // Gentle gradients with small noise, and a few hard edges.
        const int base = (x / 60) % 2 ? 200 : 40 + x / 8 + y / 64;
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
}

// Flat areas, where the vector kernels skip the sampling, give the same bytes as the plain
// kernels, right up to a patch one level off (which the passes blend into its flat
// surroundings), a hard edge and the frame's border: for tiles cut off at the frame's edge
// and for distances of several tiles (1080 rows), and on backgrounds with channels at 0 or
// 255, where the grain is clipped.
TEST(FrameSmoother, FlatAreasGiveTheSameBytesAsThePlainKernels) {
  if (!pagevideo::kernels::vectorKernelsAvailable()) GTEST_SKIP() << "no AVX2 here";
  struct Patch {
    int x0, y0, x1, y1;
    int level;  // 0: one level up in a speckled pattern
  };
  struct Case {
    const char* name;
    int width, height;
    std::vector<Patch> patches;
    mediatest::Colour background = {90, 90, 90};
  };
  const Case cases[] = {
      {"all flat", 250, 142, {}},
      {"one level up", 250, 142, {{96, 48, 144, 96, 91}, {0, 0, 3, 2, 91}}},
      {"speckles", 250, 142, {{32, 96, 96, 142, 0}, {247, 0, 250, 142, 0}}},
      {"far reach",
       200,
       1080,
       {{40, 300, 160, 700, 91}, {60, 400, 140, 500, 230}, {0, 1000, 200, 1080, 0}}},
      {"white with a patch", 250, 142, {{96, 48, 144, 96, 91}}, {255, 255, 255}},
      {"black, full and mid channels", 250, 142, {{96, 48, 144, 96, 91}}, {0, 255, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFrame src = *mediatest::flatFrame(c.width, c.height, c.background);
    for (const Patch& p : c.patches) {
      for (int y = p.y0; y < p.y1; ++y) {
        for (int x = p.x0; x < p.x1; ++x) {
          for (int k = 0; k < 3; ++k) {
            src.row(y)[x * 4 + k] =
                std::uint8_t(p.level ? p.level : 90 + ((x * 7 + y * 13 + k * 5) % 3 == 0));
          }
        }
      }
    }
    auto s = FrameSmoother::make(c.width, c.height);
    ASSERT_TRUE(s);
    const VideoFrame fast = smooth(*s, src);
    pagevideo::kernels::setVectorKernels(false);
    const VideoFrame plain = smooth(*s, src);
    pagevideo::kernels::setVectorKernels(true);
    EXPECT_EQ(fast.y, plain.y);
    EXPECT_EQ(fast.cb, plain.cb);
    EXPECT_EQ(fast.cr, plain.cr);
  }
}

// A tile counts as flat for a pass only when every pixel that pass's samples can reach from
// it, directly or through the first pass, has its colour: checked pixel by pixel around lone
// odd pixels, on tile borders and the frame's border.
TEST(FrameSmoother, FlatTilesOnlyWhereEverySampleIsFlat) {
  struct Case {
    int width, height;
    int reach[2];
    std::vector<std::pair<int, int>> odd;
  };
  const Case cases[] = {
      {250, 142, {3, 5}, {{0, 0}, {100, 47}, {143, 96}, {249, 141}, {31, 120}}},
      {200, 400, {17, 33}, {{0, 399}, {64, 128}, {111, 250}, {199, 0}}},
      {320, 320, {16, 16}, {{160, 160}, {319, 0}}},
  };
  for (const Case& c : cases) {
    VideoFrame src = *mediatest::flatFrame(c.width, c.height, {90, 90, 90});
    for (auto [x, y] : c.odd) src.row(y)[x * 4 + 1] = 91;
    src.row(5)[5 * 4 + 3] = 0;  // alpha is no colour
    pagevideo::FlatTiles flat(c.width, c.height, c.reach);
    flat.scan(src);
    int flatPixels = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const int reach = pass == 0 ? c.reach[0] : c.reach[0] + c.reach[1];
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const std::uint32_t colour = flat.at(pass, x, y);
          bool allFlat = true;
          for (auto [ox, oy] : c.odd) {
            allFlat &= std::abs(ox - x) > reach || std::abs(oy - y) > reach;
          }
          if (colour == pagevideo::FlatTiles::kMixed) continue;
          ++flatPixels;
          ASSERT_TRUE(allFlat) << "pass " << pass << " at " << x << "," << y;
          ASSERT_EQ(colour, 0x5a5a5au);
        }
      }
    }
    EXPECT_GT(flatPixels, c.width * c.height / 2) << "flat areas found";
  }
}

}  // namespace
