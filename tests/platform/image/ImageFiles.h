#pragma once

// JPEG and PNG files for tests, written with libjpeg-turbo and libpng directly: ordinary ones
// and ones made to differ from what a camera or an engine writes.

#include <cstdint>
#include <vector>

#include "platform/image/Image.h"

namespace imagefiles {

using Bytes = std::vector<std::uint8_t>;

Bytes jpegBytes(const platform::image::Image& image, int quality = 95);
Bytes pngBytes(const platform::image::Image& image);

// A 16-bit grey PNG of one sample value, with no gamma or colour-space chunk.
Bytes grey16Png(int width, int height, std::uint16_t sample);

// A progressive grey JPEG: libjpeg's simple script (6 scans), or the longest valid one (631
// scans: every AC coefficient on its own, one bit per scan).
Bytes progressiveJpeg(int width, int height, bool longest);

// The same file with the size in its header replaced (the PNG's header checksum follows).
Bytes withJpegSize(Bytes jpeg, int width, int height);
Bytes withPngSize(Bytes png, std::uint32_t width, std::uint32_t height);

}  // namespace imagefiles
