#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/MediaError.h"
#include "platform/media/VideoFrame.h"

namespace platform::media {

class ReaderSession;

// Reads the first video stream of a file frame by frame, decoded and converted to BGRA or to
// 10-bit 4:2:0 Y'CbCr with BT.709 coefficients. Blocking: use it from a worker thread (one
// thread at a time).
class VideoReader {
 public:
  struct Frame {
    VideoFrame picture;
    double seconds = 0;  // presentation time from the start of the stream
  };

  // Throws MediaError: open (the file cannot be opened as media), unreadable (its streams
  // cannot be read), noVideo (no video stream), decode (no decoder for it).
  static std::unique_ptr<VideoReader> open(const std::filesystem::path& file, PixelFormat format);
  ~VideoReader();

  // The next `next()` returns the first frame whose presentation time is at least `seconds`
  // minus a quarter frame, so a time computed as index ÷ fps finds that frame. Throws
  // MediaError (decode).
  void seek(double seconds);
  // The next frame in presentation order, or none at the end. Throws MediaError (decode).
  std::optional<Frame> next();

  int width() const;
  int height() const;
  double frameRate() const;  // frames per second as the file states it; 0 when unknown
  double duration() const;   // seconds; 0 when unknown
  // The stream's codec as FFmpeg names it ("h264", "hevc", ...).
  std::string codec() const;

 private:
  explicit VideoReader(std::unique_ptr<ReaderSession> session);
  std::unique_ptr<ReaderSession> session_;
};

}  // namespace platform::media
