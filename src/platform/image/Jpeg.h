#pragma once

// platform/image: image codecs on libjpeg-turbo. No codec header is included above this folder.

#include <cstdint>
#include <span>
#include <vector>

namespace platform::image {

// Encodes `height` rows of `width` pixels laid out B, G, R, X (4 bytes each, rows `stride`
// bytes apart) as a baseline JPEG with 4:2:0 chroma at `quality` (1 to 100). Throws
// std::runtime_error with the codec's text when encoding fails.
std::vector<std::uint8_t> encodeJpegBGRX(const std::uint8_t* pixels, int width, int height,
                                         int stride, int quality);

// A decoded picture: rows of B, G, R, 255, no padding.
struct BGRXImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a JPEG into B, G, R, 255 pixels. Throws std::runtime_error when `bytes` is no
// readable JPEG.
BGRXImage decodeJpegBGRX(std::span<const std::uint8_t> bytes);

}  // namespace platform::image
