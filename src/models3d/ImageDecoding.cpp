/*
 * Turns JPEG or PNG bytes into tightly packed RGB rows. decodeImage picks the decoder by
 * signature, and both decoders report failure by throwing, so a caller gets a complete image or
 * none.
 */
#include "models3d/ImageDecoding.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <png.h>
#include <turbojpeg.h>

namespace models3d {
namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// Reads the header first, because the output buffer must be sized before decompression. The handle
// is freed on every way out, including the throws, whose messages are copied from it beforehand.
Image decodeJPEG(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<void, TjDeleter> tj(tjInitDecompress());
  if (!tj) throw std::runtime_error("JPEG-Decoder nicht verfügbar");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsampling, &colorspace) != 0 ||
      width <= 0 || height <= 0) {
    throw std::runtime_error(std::string("JPEG nicht lesbar: ") + tjGetErrorStr2(tj.get()));
  }
  Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                    image.rgb.data(), width, width * 3, height, TJPF_RGB, 0) != 0) {
    // Warnings count too: a cut-off file decodes with a grey rest, which must not be uploaded.
    throw std::runtime_error(std::string("JPEG nicht lesbar: ") + tjGetErrorStr2(tj.get()));
  }
  return image;
}

Image decodePNG(std::span<const std::uint8_t> bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    throw std::runtime_error(std::string("PNG nicht lesbar: ") + png.message);
  }
  // Set after the header is read, since reading it fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it. Asking for RGBA keeps the colours unblended: a pixel 200,
  // 100, 50 with alpha 0 comes out as 200, 100, 50.
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    // Releases libpng's read state; the message is an array inside `png` itself and stays
    // readable.
    png_image_free(&png);
    throw std::runtime_error(std::string("PNG nicht lesbar: ") + png.message);
  }
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  const std::size_t pixels = static_cast<std::size_t>(png.width) * png.height;
  image.rgb.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&image.rgb[i * 3], &rgba[i * 4], 3);
  return image;
}

}  // namespace

Image decodeImage(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return decodePNG(bytes);
  // The size is tested first, so input shorter than a signature reaches the throw below without
  // being read past its end.
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return decodeJPEG(bytes);
  }
  throw std::runtime_error("weder JPEG noch PNG");
}

}  // namespace models3d
