/*
 * Recognises JPEG and PNG by their leading bytes and passes the data to the matching decoder. The
 * size check lives here too; the decoders call it between reading the header and allocating
 * pixels.
 */
#include "platform/image/ImageDecoding.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/image/Decoders.h"

namespace platform::image {

void checkImageSize(const char* format, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) {
    throw ImageError(std::string(format) + " nicht lesbar: Bild ohne Pixel");
  }
  // The sides are tested first, so the product is formed only from values up to 16384. Both limits
  // count: 12000 × 9000 is 108,000,000 and passes, 16384 × 16384 is 268,435,456 and fails.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    throw ImageError(std::string(format) + " zu groß: " + std::to_string(width) + " × " +
                     std::to_string(height) + " Pixel (höchstens " + std::to_string(kMaxImageSide) +
                     " Pixel je Seite und " + std::to_string(kMaxImagePixels / 1'000'000) +
                     " Megapixel)");
  }
}

Image decodeImage(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0;
  const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  if (!png && !jpeg) throw ImageError("weder JPEG noch PNG");
  try {
    return png ? decodePNG(bytes) : decodeJPEG(bytes);
  } catch (const std::bad_alloc&) {
    throw ImageError(std::string(png ? "PNG" : "JPEG") + " nicht lesbar: zu wenig Speicher");
  }
}

}  // namespace platform::image
