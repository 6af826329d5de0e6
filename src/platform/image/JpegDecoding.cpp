/*
 * Reads JPEG sizes and pixels for the size-limited RGB path. Both entry points open their own
 * decompressor, read the header and pass the size to checkImageSize; only decodeJPEG goes on to
 * the pixels. Every failure reported by the codec leaves through fail as ImageError.
 */
#include <memory>
#include <string>

#include <turbojpeg.h>

#include "platform/image/Decoders.h"
#include "platform/image/ImageDecoding.h"

namespace platform::image {
namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// The text is copied out of the handle before unwinding destroys it.
[[noreturn]] void fail(void* tj) {
  throw ImageError(std::string("JPEG nicht lesbar: ") + tjGetErrorStr2(tj));
}

}  // namespace

ImageSize readJPEGSize(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<void, TjDeleter> tj(tjInitDecompress());
  if (!tj) throw ImageError("JPEG-Decoder nicht verfügbar");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsampling, &colorspace) != 0) {
    fail(tj.get());
  }
  // Applies the same limits as the full decoder, so a size that decodeJPEG would refuse is refused
  // here too.
  checkImageSize("JPEG", width, height);
  return {width, height};
}

Image decodeJPEG(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<void, TjDeleter> tj(tjInitDecompress());
  if (!tj) throw ImageError("JPEG-Decoder nicht verfügbar");
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), size, &width, &height, &subsampling,
                          &colorspace) != 0) {
    fail(tj.get());
  }
  // Must stay ahead of the resize below: the header's numbers come from the input, and the limit
  // of 120,000,000 pixels caps the buffer at 360,000,000 bytes.
  checkImageSize("JPEG", width, height);
  Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  // Warnings count as failures: a cut-off file decodes with a grey rest, which must not be
  // used. A progressive file gets at most 500 scans; more only burn time.
  if (tjDecompress2(tj.get(), bytes.data(), size, image.rgb.data(), width, width * 3, height,
                    TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    fail(tj.get());
  }
  return image;
}

}  // namespace platform::image
