#include <cstring>
#include <string>

#include <png.h>

#include "platform/image/Decoders.h"
#include "platform/image/ImageDecoding.h"

namespace platform::image {
namespace {

// Frees what the simplified reader holds, on every way out.
struct PngRead {
  png_image png;
  PngRead() {
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
  }
  ~PngRead() { png_image_free(&png); }
  PngRead(const PngRead&) = delete;
  PngRead& operator=(const PngRead&) = delete;

  [[noreturn]] void fail() const {
    throw ImageError(std::string("PNG nicht lesbar: ") + png.message);
  }
};

}  // namespace

Image decodePNG(std::span<const std::uint8_t> bytes) {
  PngRead read;
  png_image& png = read.png;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) read.fail();
  checkImageSize("PNG", png.width, png.height);
  // 16-bit samples without a gamma or sRGB chunk are sRGB like everything else; the reader
  // would otherwise take them as linear light and lighten every mid tone.
  png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  png.format = PNG_FORMAT_RGBA;
  const std::size_t pixels = static_cast<std::size_t>(png.width) * png.height;
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(pixels * 4);
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) read.fail();
  // Drop alpha in place: each RGB triple moves to a lower or equal offset.
  std::uint8_t* p = image.rgb.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    p[i * 3 + 0] = p[i * 4 + 0];
    p[i * 3 + 1] = p[i * 4 + 1];
    p[i * 3 + 2] = p[i * 4 + 2];
  }
  image.rgb.resize(pixels * 3);
  return image;
}

}  // namespace platform::image
