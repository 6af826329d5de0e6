#pragma once

// platform/media: MP4 writing (H.264 High, 10-bit HEVC Main 10), reading and remuxing on
// FFmpeg. FFmpeg types never leave this folder: callers see VideoFrame, EncoderSettings,
// VideoWriter, VideoReader, concatenateVideos and MediaError. Includes only async/ and
// platform/.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::media {

enum class PixelFormat {
  bgra,       // 8 bits per channel, bytes B, G, R, X; alpha is ignored
  yuv420p10,  // 10-bit Y'CbCr 4:2:0, BT.709 limited range, samples 0..1023 in 16 bits
};

// One picture in memory, tightly packed (no row padding). A BGRA frame keeps its pixels in
// `bgra` (width × 4 bytes a row); a 10-bit frame its three planes in `y` (width × height),
// `cb` and `cr` (chromaWidth() × chromaHeight()).
struct VideoFrame {
  PixelFormat format = PixelFormat::bgra;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint16_t> y;
  std::vector<std::uint16_t> cb;
  std::vector<std::uint16_t> cr;

  static VideoFrame make(PixelFormat format, int width, int height);

  // Whether the buffers of the frame's format hold every pixel its width and height promise.
  bool complete() const;

  int chromaWidth() const { return (width + 1) / 2; }
  int chromaHeight() const { return (height + 1) / 2; }
  std::uint8_t* row(int line) { return bgra.data() + std::size_t(line) * std::size_t(width) * 4; }
  const std::uint8_t* row(int line) const {
    return bgra.data() + std::size_t(line) * std::size_t(width) * 4;
  }
};

}  // namespace platform::media
