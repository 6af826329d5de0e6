#pragma once

#include <memory>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "async/GObjectPtr.h"
#include "platform/media/YuvToBgrx.h"
#include "platform/stage/GstHandles.h"

namespace platform::stage {

// Turns decoded YUV pictures into the video sink's BGRx at their own size, on the calling
// thread (platform/media's YuvToBgrx): several times cheaper than the pipeline's generic converter
// (10-bit sources above all), and the pipeline then hands each picture to the sink without
// another pass over it unless the view needs a crop or a scale. Pictures it does not take (a
// format it does not know, interlaced, or more pixels a second than one thread converts in
// time) go on as they are and the pipeline converts them. One thread at a time.
class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Whether pictures of `caps` are converted here; prepares for them when they are.
  bool accept(GstCaps* caps);
  // The caps of the converted pictures, after `accept` said yes.
  GstCaps* outputCaps() const { return outputCaps_.get(); }
  // A BGRx picture with `buffer`'s timestamps and flags; null when `buffer` cannot be read.
  GstBuffer* convert(GstBuffer* buffer);

 private:
  void drop();

  GstVideoInfo in_{};
  GstVideoInfo out_{};
  CapsPtr outputCaps_;
  media::YuvToBgrx yuv_;
  bool ready_ = false;
  async::GObjectPtr<GstBufferPool> pool_;
};

}  // namespace platform::stage
