#include "pagevideo/render/FlatTiles.h"

#include <algorithm>
#include <cstring>

#include "pagevideo/render/RowWorkers.h"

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
  RowWorkers::shared().run(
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
              std::uint32_t px[kSide];
              std::memcpy(px, source.row(y) + x0 * 4, std::size_t(n) * 4);
              // Whole tiles compare a fixed count, which the compiler does in vector steps.
              std::uint32_t differ = 0;
              if (n == kSide) {
                for (int i = 0; i < kSide; ++i) differ |= (px[i] ^ first) & kColour;
              } else {
                for (int i = 0; i < n; ++i) differ |= (px[i] ^ first) & kColour;
              }
              flat = differ == 0;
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
