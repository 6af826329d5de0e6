#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/image/Image.h"

namespace platform::image {

// Why an image could not be decoded; `what()` is a German text.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest picture a decoder accepts: generous for phone photos (108-megapixel sensors),
// small enough that a forged header cannot make it allocate gigabytes.
inline constexpr int kMaxImageSide = 16384;
inline constexpr std::int64_t kMaxImagePixels = 120'000'000;

// Decodes a JPEG or PNG (told apart by their first bytes) into 8-bit RGB; an alpha channel is
// dropped, grey is spread to RGB, 16-bit PNG samples count as sRGB unless the file says
// otherwise. The size in the header is checked against the limits above before any pixel
// memory is taken. Throws ImageError for everything else, running out of memory included.
Image decodeImage(std::span<const std::uint8_t> bytes);

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The picture size from a JPEG's header alone (an orientation tag is not applied). Throws
// ImageError for bytes that are no JPEG or a size beyond the limits above.
ImageSize readJPEGSize(std::span<const std::uint8_t> bytes);

}  // namespace platform::image
