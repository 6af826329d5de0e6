#pragma once

#include <memory>

#include "platform/media/VideoFrame.h"

namespace platform::media {

// Draws BGRA frames of one size into BGRA frames of another (libswscale): sharp pixel copies
// when the widths agree, bicubic filtering otherwise. Keeps its scaler; one thread at a time.
class FrameScaler {
 public:
  FrameScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // Writes `src` scaled into `dst`; both must have the sizes given above. Throws MediaError.
  void scale(const VideoFrame& src, VideoFrame& dst);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
