#pragma once

#include <memory>

#include "platform/media/VideoFrame.h"

namespace platform::media {

// Converts frames of one size between BGRA and 10-bit 4:2:0 Y'CbCr the way the writer and the
// reader do (BT.709; RGB full range, Y'CbCr limited range), for pictures of any even size, such
// as one area of a video frame. Blocking: use it from a worker thread, one call at a time.
class FrameConverter {
 public:
  // Throws MediaError (formatRefused) for a size or pair of formats it cannot convert.
  FrameConverter(PixelFormat from, PixelFormat to, int width, int height);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Writes `src` converted into `dst`; both complete and of the converter's formats and size,
  // else MediaError (formatRefused).
  void convert(const VideoFrame& src, VideoFrame& dst);

  int width() const;
  int height() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
