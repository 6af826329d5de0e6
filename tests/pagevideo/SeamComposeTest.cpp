// The transition kernels on small flat-colour frames, probed at chosen pixels.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "pagevideo/service/SeamRenderer.h"

namespace pagevideotest {
namespace {

using pagevideo::SeamRenderer;
using platform::media::PixelFormat;
using platform::media::VideoFrame;
using State = SeamRenderer::State;

// Checks SeamRenderer::compose on 64 × 40 frames without decoding any video. flat turns an RGB
// colour into 10-bit codes, compose mixes two such frames under a State into a third, and at turns
// single pixels of the result back into RGB, which near compares with the expected colour. The
// helpers must stay exact inverses of each other, or every probe shifts. The last test leaves
// colours aside and compares the raw sample planes for equality.
struct Rgb {
  double r, g, b;
};

// Rounds to the nearest code instead of cutting off: white luma gives 64 + 876 · 1 = 940, and a
// chroma difference of -0.5 gives 512 - 448 = 64. The result is unsigned, so offset + range · v
// must not be negative.
std::uint16_t code(double v, double offset, double range) {
  return std::uint16_t(std::lround(offset + range * v));
}

// A flat 10-bit frame of one colour (BT.709, limited range).
VideoFrame flat(int w, int h, Rgb c) {
  VideoFrame f = VideoFrame::make(PixelFormat::yuv420p10, w, h);
  const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  std::fill(f.y.begin(), f.y.end(), code(y, 64, 876));
  // 1.8556 is 2 · (1 - 0.0722) and the 1.5748 below is 2 · (1 - 0.2126); dividing by them brings
  // the colour differences into -0.5 to 0.5.
  std::fill(f.cb.begin(), f.cb.end(), code((c.b - y) / 1.8556, 512, 896));
  std::fill(f.cr.begin(), f.cr.end(), code((c.r - y) / 1.5748, 512, 896));
  return f;
}

// Undoes flat for one pixel. The chroma planes have half the width and height, so a block of 2 × 2
// pixels shares one chroma sample: (31, 30) reads chroma (15, 15). The coordinates are not checked
// and must lie inside the frame.
Rgb at(const VideoFrame& f, int x, int y) {
  const std::size_t ci = std::size_t(y / 2) * f.chromaWidth() + x / 2;
  const double l = (f.y[std::size_t(y) * f.width + x] - 64) / 876.0;
  const double u = (f.cb[ci] - 512) / 896.0;
  const double v = (f.cr[ci] - 512) / 896.0;
  return {l + 1.5748 * v, l - 0.187324 * u - 0.468124 * v, l + 1.8556 * u};
}

std::string text(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// The tolerance absorbs rounding to whole codes, yet tells kA from kB in each channel, since their
// closest channel, green, differs by 0.1.
bool near(Rgb a, Rgb b) {
  return std::fabs(a.r - b.r) < 0.03 && std::fabs(a.g - b.g) < 0.03 && std::fabs(a.b - b.b) < 0.03;
}

// With 64 × 40 the borders probed below fall on even pixels (0.25 · 64 = 16, 0.1 · 40 = 4), so no
// chroma sample straddles a border.
constexpr int kW = 64;
constexpr int kH = 40;
const Rgb kA{0.8, 0.2, 0.1};
const Rgb kB{0.1, 0.3, 0.9};
const Rgb kBlack{0, 0, 0};
const Rgb kWhite{1, 1, 1};
// The mean of kA and kB per channel, for example red (0.8 + 0.1) / 2 = 0.45.
const Rgb kHalf{0.45, 0.25, 0.5};

// Starts from the default State, so a row names only the fields it changes.
State state(std::function<void(State&)> change) {
  State s;
  change(s);
  return s;
}

TEST(SeamComposeTest, ProbesOfEachFilter) {
  struct Probe {
    int x, y;
    Rgb expected;
  };
  struct Row {
    const char* name;
    State s;
    std::vector<Probe> probes;
  };
  const Row rows[] = {
      {"bOp 0: A allein, B samt Ausschnitt fällt weg",
       state([](State& s) {
         s.bOp = 0;
         // The clip only concerns B, so with B invisible it must not leave a mark on A.
         s.clipL = 0.5;
       }),
       {{0, 0, kA}, {kW - 1, kH - 1, kA}, {40, 20, kA}}},
      {"unverändert: B deckt alles", State{}, {{0, 0, kB}, {kW - 1, kH - 1, kB}}},
      {"aScale 0.5: A halb so groß in der Mitte, schwarzer Rand",
       state([](State& s) {
         s.bOp = 0;
         // A shrinks to 32 × 20 around the centre: columns 16 to 47 and rows 10 to 29. The probes
         // sit just inside and just outside these corners.
         s.aScale = 0.5;
       }),
       {{kW / 2, kH / 2, kA},
        {16, 10, kA},
        {47, 29, kA},
        {15, 10, kBlack},
        {0, 0, kBlack},
        {48, 30, kBlack}}},
      {"aY 0.1: A rückt um ein Zehntel nach unten",
       state([](State& s) {
         s.bOp = 0;
         // 0.1 of 40 rows is 4, so row 3 is still black and row 4 is the first of A.
         s.aY = 0.1;
       }),
       {{10, 0, kBlack}, {10, 3, kBlack}, {10, 4, kA}, {10, kH - 1, kA}}},
      {"aX 0.25: A rückt nach rechts",
       state([](State& s) {
         s.bOp = 0;
         s.aX = 0.25;
       }),
       {{15, 20, kBlack}, {16, 20, kA}, {kW - 1, 20, kA}}},
      {"leerer Ausschnitt: B trägt nichts bei",
       state([](State& s) { s.clipT = s.clipB = 0.5; }),
       {{0, 0, kA}, {kW / 2, kH / 2, kA}}},
      {"Kreis 0: B praktisch unsichtbar",
       state([](State& s) { s.circle = 0; }),
       {{kW / 2, kH / 2, kA}, {kW / 2 - 1, kH / 2 - 1, kA}, {0, 0, kA}}},
      {"Kreis 0.25: B in der Mitte, A außen",
       state([](State& s) { s.circle = 0.25; }),
       {{kW / 2, kH / 2, kB}, {0, 0, kA}}},
      {"Kreis 1: B überall", state([](State& s) { s.circle = 1; }), {{0, 0, kB}}},
      {"Wäsche 1: weiß",
       state([](State& s) {
         s.bOp = 0;
         s.aWhite = 1;
       }),
       {{5, 5, kWhite}}},
      {"Wäsche von B", state([](State& s) { s.bWhite = 1; }), {{5, 5, kWhite}}},
      {"aOp 0: A schwarz",
       state([](State& s) {
         s.aOp = 0;
         s.bOp = 0;
       }),
       {{5, 5, kBlack}}},
      {"aOp 0 unter B halb: B halb über Schwarz",
       state([](State& s) {
         s.aOp = 0;
         // Half of B over black halves each channel of kB: 0.1, 0.3, 0.9 become 0.05, 0.15, 0.45.
         s.bOp = 0.5;
       }),
       {{5, 5, Rgb{0.05, 0.15, 0.45}}}},
      {"bOp 0.5: halb A, halb B", state([](State& s) { s.bOp = 0.5; }), {{5, 5, kHalf}}},
      {"Ausschnitt rechte Hälfte, untere Hälfte",
       state([](State& s) {
         // Both cuts apply together: (32, 19) lies right of column 32 but above row 20 and still
         // shows A.
         s.clipL = 0.5;
         s.clipT = 0.5;
       }),
       {{31, 30, kA}, {32, 19, kA}, {32, 20, kB}, {kW - 1, kH - 1, kB}, {0, 0, kA}}},
      {"bScale 0.5: B klein in der Mitte über A",
       state([](State& s) { s.bScale = 0.5; }),
       {{kW / 2, kH / 2, kB}, {0, 0, kA}}},
  };
  const VideoFrame a = flat(kW, kH, kA);
  const VideoFrame b = flat(kW, kH, kB);
  for (const auto& row : rows) {
    // A new frame per row keeps a probe from reading pixels that the row before composed.
    VideoFrame out = VideoFrame::make(PixelFormat::yuv420p10, kW, kH);
    SeamRenderer::compose(a, b, &row.s, out);
    for (const auto& p : row.probes) {
      const Rgb got = at(out, p.x, p.y);
      EXPECT_TRUE(near(got, p.expected)) << row.name << " bei " << p.x << "," << p.y << ": "
                                         << text(got) << " statt " << text(p.expected);
    }
  }
}

TEST(SeamComposeTest, SourcesOfAnotherSizeAreStretchedAndBAloneIsB) {
  // A half as large, B a quarter as tall: each still fills the frame, to its edges.
  const VideoFrame a = flat(kW / 2, kH / 2, kA);
  const VideoFrame b = flat(kW, kH / 4, kB);
  VideoFrame out = VideoFrame::make(PixelFormat::yuv420p10, kW, kH);
  State onlyA;
  // The default State lets B cover everything, so A shows only once B is taken out.
  onlyA.bOp = 0;
  SeamRenderer::compose(a, b, &onlyA, out);
  for (auto [x, y] : {std::pair{0, 0}, {kW - 1, kH - 1}, {kW - 1, 0}, {kW / 2, kH / 2}}) {
    EXPECT_TRUE(near(at(out, x, y), kA)) << x << "," << y << ": " << text(at(out, x, y));
  }
  // No state at all means B alone. out still holds A from the call above, so a call that wrote
  // nothing would fail here.
  SeamRenderer::compose(a, b, nullptr, out);
  for (auto [x, y] : {std::pair{0, 0}, {kW - 1, kH - 1}, {kW / 2, kH / 2}}) {
    EXPECT_TRUE(near(at(out, x, y), kB)) << x << "," << y << ": " << text(at(out, x, y));
  }
}

TEST(SeamComposeTest, AnUnchangedBKeepsItsCodes) {
  // Composition without effect gives B's own samples back: no drift frame after frame.
  VideoFrame b = VideoFrame::make(PixelFormat::yuv420p10, kW, kH);
  // 7 and 876 share no factor, so the 2560 luma samples run through each code from 64 to 939.
  for (std::size_t i = 0; i < b.y.size(); ++i) b.y[i] = std::uint16_t(64 + (i * 7) % 876);
  for (std::size_t i = 0; i < b.cb.size(); ++i) {
    b.cb[i] = std::uint16_t(300 + (i * 5) % 400);
    b.cr[i] = std::uint16_t(320 + (i * 3) % 380);
  }
  const VideoFrame a = flat(kW, kH, kA);
  VideoFrame out = VideoFrame::make(PixelFormat::yuv420p10, kW, kH);
  // A default State rather than a null pointer: the path that takes a state must give B back
  // exactly too.
  const State plain;
  SeamRenderer::compose(a, b, &plain, out);
  EXPECT_EQ(out.y, b.y);
  EXPECT_EQ(out.cb, b.cb);
  EXPECT_EQ(out.cr, b.cr);
}

}  // namespace
}  // namespace pagevideotest
