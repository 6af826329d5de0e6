// Decoded Y'CbCr pictures turn into the colours their matrix defines.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/YuvToBgrx.h"

namespace {

using platform::media::YuvLayout;
using platform::media::YuvMatrix;
using platform::media::YuvToBgrx;

struct MatrixCase {
  YuvMatrix matrix;
  const char* name;
  double kr;  // the matrix's red and blue weights
  double kb;
};

// One flat limited-range colour with strong red and weak blue difference, where BT.709, BT.601
// and BT.2020 differ by several levels in red and blue. (SMPTE 240M is within two levels of
// BT.709, FCC of BT.601.)
TEST(YuvToBgrx, EachMatrixGivesTheColoursItDefines) {
  constexpr int kSize = 16;
  const double luma = 0.5, blueDiff = -0.25, redDiff = 0.25;
  // A value in [-1, 1] as a stored level around `zero`.
  const auto level = [](double v, double scale, int zero) {
    return static_cast<std::uint8_t>(zero + std::lround(v * scale));
  };
  std::vector<std::uint8_t> y(kSize * kSize, level(luma, 219, 16));
  std::vector<std::uint8_t> cb(kSize * kSize, level(blueDiff, 224, 128));
  std::vector<std::uint8_t> cr(kSize * kSize, level(redDiff, 224, 128));
  const std::uint8_t* planes[4] = {y.data(), cb.data(), cr.data(), nullptr};
  const int strides[4] = {kSize, kSize, kSize, 0};

  const MatrixCase cases[] = {
      {YuvMatrix::bt709, "bt709", 0.2126, 0.0722},
      {YuvMatrix::bt601, "bt601", 0.299, 0.114},
      {YuvMatrix::bt2020, "bt2020", 0.2627, 0.0593},
      {YuvMatrix::smpte240m, "smpte240m", 0.212, 0.087},
      {YuvMatrix::fcc, "fcc", 0.30, 0.11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    YuvToBgrx converter;
    ASSERT_TRUE(converter.prepare(YuvLayout::i444, kSize, kSize, c.matrix, false));
    std::vector<std::uint8_t> bgrx(kSize * kSize * 4);
    converter.convert(planes, strides, bgrx.data(), kSize * 4);

    // The levels as stored, back to the analogue values the matrix works on.
    const double yv = (y[0] - 16) / 219.0, pb = (cb[0] - 128) / 224.0, pr = (cr[0] - 128) / 224.0;
    const double r = yv + 2 * (1 - c.kr) * pr;
    const double b = yv + 2 * (1 - c.kb) * pb;
    const double g = (yv - c.kr * r - c.kb * b) / (1 - c.kr - c.kb);
    const std::uint8_t* middle = &bgrx[(kSize / 2 * kSize + kSize / 2) * 4];
    EXPECT_NEAR(middle[0], b * 255, 2.5);
    EXPECT_NEAR(middle[1], g * 255, 2.5);
    EXPECT_NEAR(middle[2], r * 255, 2.5);
  }
}

}  // namespace
