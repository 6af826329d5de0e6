/*
 * Hands out frames through shared pointers whose deleter puts the frame back on the idle list
 * while the pool exists and frees it otherwise.
 */
#include "platform/media/FramePool.h"

namespace platform::media {

std::shared_ptr<FramePool> FramePool::make(PixelFormat format, int width, int height,
                                           std::size_t keep) {
  return std::shared_ptr<FramePool>(new FramePool(format, width, height, keep));
}

std::shared_ptr<VideoFrame> FramePool::take() {
  std::unique_ptr<VideoFrame> frame;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      frame = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // Allocated outside the lock, so other threads need not wait.
  if (!frame) frame = std::make_unique<VideoFrame>(VideoFrame::make(format_, width_, height_));
  // Weak, so frames in use do not keep the pool alive.
  std::weak_ptr<FramePool> pool = weak_from_this();
  return std::shared_ptr<VideoFrame>(frame.release(), [pool](VideoFrame* f) {
    if (auto p = pool.lock()) {
      p->giveBack(f);
    } else {
      std::unique_ptr<VideoFrame> drop(f);
    }
  });
}

void FramePool::giveBack(VideoFrame* frame) {
  std::unique_ptr<VideoFrame> owned(frame);
  std::lock_guard lock(mutex_);
  // A surplus frame is freed on return, after the lock is released.
  if (idle_.size() < keep_) idle_.push_back(std::move(owned));
}

}  // namespace platform::media
