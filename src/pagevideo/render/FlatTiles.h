#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/VideoFrame.h"

namespace pagevideo {

// Where a frame is one flat colour far enough around that the smoother's passes provably give
// that colour back, so the fast kernels skip their sampling there. Counted in tiles of
// kSide × kSide pixels; per tile and pass the colour (B, G, R in the low three bytes, as in
// the source) or kMixed.
class FlatTiles {
 public:
  static constexpr int kSide = 16;
  static constexpr std::uint32_t kMixed = 0xffffffffu;

  FlatTiles(int width, int height, const int reach[2]);

  // Finds the flat tiles of a BGRA frame of the size given at construction, on at most
  // `threads` threads of the fork-join pool (the caller counted) when above 0.
  void scan(const platform::media::VideoFrame& source, int threads = 0);

  // The colour all samples of pass `pass` around pixel (x, y) share, or kMixed.
  std::uint32_t at(int pass, int x, int y) const {
    return passes_[pass][std::size_t(y / kSide) * std::size_t(columns_) + std::size_t(x / kSide)];
  }
  // The tiles of pass `pass` along row y: the one of pixel x is at x / kSide.
  const std::uint32_t* row(int pass, int y) const {
    return passes_[pass].data() + std::size_t(y / kSide) * std::size_t(columns_);
  }

 private:
  int width_, height_, columns_, rows_;
  int radius_[2];
  std::vector<std::uint32_t> tiles_, spread_;
  std::vector<std::uint32_t> passes_[2];
};

}  // namespace pagevideo
