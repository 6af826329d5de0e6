#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/VideoFrame.h"

namespace platform::media {

// Recycles frames of one format and size, so a frame-by-frame pipeline allocates its big
// buffers once. `take` hands out a frame whose last owner gives it back to the pool (or frees
// it when the pool is gone). Thread-safe; at most `keep` idle frames are kept.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  static std::shared_ptr<FramePool> make(PixelFormat format, int width, int height,
                                         std::size_t keep = 6);

  std::shared_ptr<VideoFrame> take();

  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  FramePool(PixelFormat format, int width, int height, std::size_t keep)
      : format_(format), width_(width), height_(height), keep_(keep) {}
  void giveBack(VideoFrame* frame);

  const PixelFormat format_;
  const int width_;
  const int height_;
  const std::size_t keep_;
  // shared, guarded by mutex_
  std::mutex mutex_;
  std::vector<std::unique_ptr<VideoFrame>> idle_;
};

}  // namespace platform::media
