#pragma once

// Synthetic frames for the media tests: four flat quadrants whose colours change with the
// frame index, so a decoded frame can be matched to the one written.

#include <array>
#include <cstdint>
#include <memory>

#include "platform/media/VideoFrame.h"

namespace mediatest {

using Colour = std::array<int, 3>;  // R, G, B

inline Colour quadrantColour(int index, int quadrant) {
  return {(index * 37 + quadrant * 61 + 20) % 216 + 20,
          (index * 53 + quadrant * 29 + 90) % 216 + 20,
          (index * 11 + quadrant * 97 + 150) % 216 + 20};
}

inline std::shared_ptr<platform::media::VideoFrame> quadrantFrame(int width, int height,
                                                                  int index) {
  auto f = std::make_shared<platform::media::VideoFrame>(
      platform::media::VideoFrame::make(platform::media::PixelFormat::bgra, width, height));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = f->row(y);
    for (int x = 0; x < width; ++x) {
      const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
      const Colour c = quadrantColour(index, q);
      row[x * 4] = std::uint8_t(c[2]);
      row[x * 4 + 1] = std::uint8_t(c[1]);
      row[x * 4 + 2] = std::uint8_t(c[0]);
      row[x * 4 + 3] = 255;
    }
  }
  return f;
}

inline std::shared_ptr<platform::media::VideoFrame> flatFrame(int width, int height, Colour c) {
  auto f = std::make_shared<platform::media::VideoFrame>(
      platform::media::VideoFrame::make(platform::media::PixelFormat::bgra, width, height));
  for (std::size_t i = 0; i < f->bgra.size(); i += 4) {
    f->bgra[i] = std::uint8_t(c[2]);
    f->bgra[i + 1] = std::uint8_t(c[1]);
    f->bgra[i + 2] = std::uint8_t(c[0]);
    f->bgra[i + 3] = 255;
  }
  return f;
}

}  // namespace mediatest
