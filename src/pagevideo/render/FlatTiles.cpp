#include "pagevideo/render/FlatTiles.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "async/ForkJoin.h"

namespace pagevideo {
namespace {

constexpr std::uint32_t kColour = 0x00ffffffu;  // the fourth byte is not a colour

// out = for each tile, the one value all tiles within `radius` (in both directions, within
// the grid) share, else kMixed; `scratch` holds the horizontal step.
void spread(const std::vector<std::uint32_t>& in, std::vector<std::uint32_t>& out,
            std::vector<std::uint32_t>& scratch, int columns, int rows, int radius) {
  const auto common = [](const std::uint32_t* first, int count, std::size_t stride) {
    const std::uint32_t v = first[0];
    for (int k = 1; k < count; ++k) {
      if (first[std::size_t(k) * stride] != v) return FlatTiles::kMixed;
    }
    return v;
  };
  for (int row = 0; row < rows; ++row) {
    const std::uint32_t* line = in.data() + std::size_t(row) * columns;
    for (int col = 0; col < columns; ++col) {
      const int lo = std::max(0, col - radius), hi = std::min(columns - 1, col + radius);
      scratch[std::size_t(row) * columns + col] = common(line + lo, hi - lo + 1, 1);
    }
  }
  for (int row = 0; row < rows; ++row) {
    const int lo = std::max(0, row - radius), hi = std::min(rows - 1, row + radius);
    for (int col = 0; col < columns; ++col) {
      out[std::size_t(row) * columns + col] =
          common(scratch.data() + std::size_t(lo) * columns + col, hi - lo + 1, columns);
    }
  }
}

// Whether the kSide BGRA pixels at `line` all have the colour `colour`, in vector steps.
bool sameColour(const std::uint8_t* line, std::uint32_t colour) {
  static_assert(FlatTiles::kSide == 16, "four vectors of four pixels");
  const __m128i c = _mm_set1_epi32(int(colour));
  const auto differ = [&](int k) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k * 16)), c);
  };
  const __m128i d = _mm_and_si128(
      _mm_or_si128(_mm_or_si128(differ(0), differ(1)), _mm_or_si128(differ(2), differ(3))),
      _mm_set1_epi32(int(kColour)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(d, _mm_setzero_si128())) == 0xffff;
}

// The same for the n pixels of a tile cut off at the frame's right edge.
bool sameColour(const std::uint8_t* line, int n, std::uint32_t colour) {
  std::uint32_t differ = 0;
  for (int i = 0; i < n; ++i) {
    std::uint32_t px;
    std::memcpy(&px, line + i * 4, 4);
    differ |= (px ^ colour) & kColour;
  }
  return differ == 0;
}

}  // namespace

FlatTiles::FlatTiles(int width, int height, const int reach[2])
    : width_(width),
      height_(height),
      columns_((width + kSide - 1) / kSide),
      rows_((height + kSide - 1) / kSide),
      // The samples of a pixel lie at most `reach` away: a tile's samples lie in the tiles
      // that many tiles around it, rounded up.
      radius_{(reach[0] + kSide - 1) / kSide, (reach[1] + kSide - 1) / kSide} {
  const std::size_t n = std::size_t(columns_) * std::size_t(rows_);
  tiles_.resize(n);
  spread_.resize(n);
  passes_[0].resize(n);
  passes_[1].resize(n);
}

void FlatTiles::scan(const platform::media::VideoFrame& source, int threads) {
  async::ForkJoinPool::shared().forEach(
      rows_, 1,
      [&](int begin, int end) {
        for (int row = begin; row < end; ++row) {
          const int y0 = row * kSide, y1 = std::min(height_, y0 + kSide);
          for (int col = 0; col < columns_; ++col) {
            const int x0 = col * kSide, n = std::min(width_, x0 + kSide) - x0;
            std::uint32_t first;
            std::memcpy(&first, source.row(y0) + x0 * 4, 4);
            first &= kColour;
            bool flat = true;
            for (int y = y0; y < y1 && flat; ++y) {
              const std::uint8_t* line = source.row(y) + x0 * 4;
              flat = n == kSide ? sameColour(line, first) : sameColour(line, n, first);
            }
            tiles_[std::size_t(row) * columns_ + col] = flat ? first : kMixed;
          }
        }
      },
      threads);
  // The first pass keeps a tile's colour when every tile its samples reach has it; the second
  // samples the first's result, so it needs every tile it reaches flat in the first.
  spread(tiles_, passes_[0], spread_, columns_, rows_, radius_[0]);
  spread(passes_[0], passes_[1], spread_, columns_, rows_, radius_[1]);
}

}  // namespace pagevideo
