/*
 * Converts between four-byte BGRX pixel rows and JPEG through the TurboJPEG interface. Each call
 * creates its own codec handle and releases it on return or throw, so calls share no state. Codec
 * failures become std::runtime_error.
 */
#include "platform/image/Jpeg.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <turbojpeg.h>

namespace platform::image {
namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// Copies the codec's message while the handle still exists; the caller's TjHandle destroys it as
// the exception leaves.
std::runtime_error codecError(void* handle, const char* step) {
  return std::runtime_error(std::string(step) + ": " + tjGetErrorStr2(handle));
}

}  // namespace

std::vector<std::uint8_t> encodeJpegBGRX(const std::uint8_t* pixels, int width, int height,
                                         int stride, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj) throw std::runtime_error("JPEG-Kodierer nicht verfügbar");
  // A null buffer tells the library to allocate the output itself and report its length in `size`.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj.get(), pixels, width, stride, height, TJPF_BGRX, &buffer, &size,
                       TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  // Takes ownership before `rc` is looked at, so the buffer is released by tjFree when encoding
  // fails or the copy below throws.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
  if (rc != 0) throw codecError(tj.get(), "JPEG-Kodierung");
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

BGRXImage decodeJpegBGRX(std::span<const std::uint8_t> bytes) {
  TjHandle tj(tjInitDecompress());
  if (!tj) throw std::runtime_error("JPEG-Dekodierer nicht verfügbar");
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  // The header comes first because the pixel buffer must have its full size before decoding writes
  // into it.
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsampling, &colourspace) != 0) {
    throw codecError(tj.get(), "JPEG-Kopf");
  }
  BGRXImage image;
  image.width = width;
  image.height = height;
  // Widened before multiplying, so the product is not computed in int. Rows lie width * 4 bytes
  // apart, the same pitch that is passed to the decoder below.
  image.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                    image.pixels.data(), width, width * 4, height, TJPF_BGRX, 0) != 0) {
    throw codecError(tj.get(), "JPEG-Dekodierung");
  }
  // libjpeg-turbo leaves the X byte as it finds it; make it opaque.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

}  // namespace platform::image
