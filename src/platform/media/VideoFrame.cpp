/*
 * Allocates the buffers of a picture and checks their size, with the same size arithmetic in
 * make() and complete().
 */
#include "platform/media/VideoFrame.h"

#include <stdexcept>

namespace platform::media {

VideoFrame VideoFrame::make(PixelFormat format, int width, int height) {
  if (width < 0 || height < 0) throw std::invalid_argument("Bildgröße negativ");
  VideoFrame f;
  f.format = format;
  f.width = width;
  f.height = height;
  // Widened before multiplying, so that a large picture does not overflow int.
  const auto pixels = std::size_t(width) * std::size_t(height);
  if (format == PixelFormat::bgra) {
    f.bgra.resize(pixels * 4);
  } else {
    // Chroma sides are rounded up: a 5 × 3 picture has 3 × 2 = 6 samples in each chroma plane.
    const auto chroma = std::size_t(f.chromaWidth()) * std::size_t(f.chromaHeight());
    f.y.resize(pixels);
    f.cb.resize(chroma);
    f.cr.resize(chroma);
  }
  return f;
}

// Larger buffers pass as well; the planes that belong to the other format are not looked at.
bool VideoFrame::complete() const {
  if (width < 0 || height < 0) return false;
  const auto pixels = std::size_t(width) * std::size_t(height);
  if (format == PixelFormat::bgra) return bgra.size() >= pixels * 4;
  const auto chroma = std::size_t(chromaWidth()) * std::size_t(chromaHeight());
  return y.size() >= pixels && cb.size() >= chroma && cr.size() >= chroma;
}

}  // namespace platform::media
