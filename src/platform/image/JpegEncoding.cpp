/*
 * Encodes an RGB image as JPEG and reports failure by an empty optional, not by an exception with
 * the codec's text.
 */
#include "platform/image/JpegEncoding.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <turbojpeg.h>

namespace platform::image {
namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeJPEG(const Image& image, double quality) {
  // The encoder gets a bare pointer without a length, so the buffer must match the dimensions
  // exactly.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return std::nullopt;
  }
  std::unique_ptr<void, TjDeleter> tj(tjInitCompress());
  if (!tj) return std::nullopt;
  // Maps 0.85 to 85; 0 is raised to 1, the lowest quality the codec takes, and 1.5 is cut to 100.
  const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj.get(), image.rgb.data(), image.width, image.width * 3, image.height,
                             TJPF_RGB, &buffer, &size, TJSAMP_420, q, 0);
  std::optional<std::vector<std::uint8_t>> bytes;
  // The bytes are copied before the library's buffer is freed; after a failed encode `bytes` stays
  // empty.
  if (rc == 0 && buffer) bytes.emplace(buffer, buffer + size);
  tjFree(buffer);
  return bytes;
}

}  // namespace platform::image
