#pragma once

#include <cstdint>

#include "platform/media/VideoFrame.h"

namespace bench {

// The benchmarks' picture: a soft diagonal gradient, blocks and fine stripes; `shift` moves
// the blocks sideways so consecutive frames differ.
inline platform::media::VideoFrame pagePicture(int w, int h, int shift = 0) {
  using platform::media::PixelFormat;
  auto f = platform::media::VideoFrame::make(PixelFormat::bgra, w, h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = f.row(y);
    for (int x = 0; x < w; ++x) {
      const int g = 40 + (x + y) * 60 / (w + h);
      const bool block = ((x + shift) / (w / 8) + y / (h / 6)) % 5 == 0;
      const bool stripe = block && (y % 24) < 3;
      row[x * 4] = std::uint8_t(block ? 200 : g + 30);
      row[x * 4 + 1] = std::uint8_t(stripe ? 250 : (block ? 120 : g + 10));
      row[x * 4 + 2] = std::uint8_t(block ? 60 : g);
      row[x * 4 + 3] = 255;
    }
  }
  return f;
}

}  // namespace bench
