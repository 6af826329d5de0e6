#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "async/Clock.h"
#include "async/Event.h"
#include "async/Task.h"
#include "pagevideo/render/FrameSmoother.h"
#include "platform/media/FramePool.h"
#include "platform/media/VideoFrame.h"
#include "platform/media/VideoWriter.h"

namespace pagevideo {

// One page-video output: the MP4 writer of one file and, for 10-bit HEVC, the frame smoother
// in front of it. Made by makeWriter (WriterSettings.h). Main thread only; the smoothing and
// the encoding run on other threads, every wait is an await on the main loop.
// Contracts: frames are shared and never changed, so the last frame may be appended again;
// one call is awaited at a time; an output that fails or is aborted leaves no file behind.
class PageVideoWriter {
 public:
  PageVideoWriter(std::unique_ptr<platform::media::VideoWriter> writer,
                  std::unique_ptr<FrameSmoother> smoother, int width, int height, int fps);
  PageVideoWriter(const PageVideoWriter&) = delete;
  PageVideoWriter& operator=(const PageVideoWriter&) = delete;
  ~PageVideoWriter();

  // BGRA frames of the output's size to draw into; a frame goes back to the pool once the
  // writer and its callers have let go of it.
  const std::shared_ptr<platform::media::FramePool>& pool() const { return pool_; }
  // The smoother BGRA frames pass through, or none (H.264, or HEVC without one).
  const FrameSmoother* smoother() const { return smoother_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  int fps() const { return fps_; }
  const std::filesystem::path& path() const { return writer_->path(); }
  const std::string& encoderName() const { return writer_->encoderName(); }

  // Appends `frame` shown from frame `index` on (time index ÷ fps). A BGRA frame goes through
  // the smoother when there is one; a 10-bit frame goes in as it is. While the encoder's queue
  // is full it waits on the main loop for the encoder to take a frame; after 30 s without
  // room, or when the encoder failed, throws Failure "Encoder: " + its error, or
  // "Encoder: hängt". A frame of another size, or whose
  // buffers are too small for its size, is refused with Failure before anything reads it.
  async::Task<void> append(std::shared_ptr<const platform::media::VideoFrame> frame,
                           std::int64_t index);
  // Finishes the file, the last frame lasting until `frameCount` ÷ fps. Throws Failure
  // "Encoder: " + the error, or "Encoder: Abschluss"; the file is then gone.
  async::Task<void> finish(std::int64_t frameCount);
  // What a refused frame and an unfinished file are called after "Encoder: " when the encoder
  // gave no error of its own ("Bild abgelehnt" and "Abschluss" unless set).
  void setUnexplained(std::string refused, std::string unfinished);
  // Stops writing and removes the file (also a finished one). Never throws but Cancelled.
  async::Task<void> abort();

 private:
  std::unique_ptr<platform::media::VideoWriter> writer_;
  std::shared_ptr<FrameSmoother> smoother_;
  std::shared_ptr<platform::media::FramePool> pool_;
  std::shared_ptr<platform::media::FramePool> smoothed_;
  int width_;
  int height_;
  int fps_;
  // The last BGRA frame smoothed and its result, for a frame appended again.
  std::shared_ptr<const platform::media::VideoFrame> lastSource_;
  std::shared_ptr<const platform::media::VideoFrame> lastSmoothed_;
  // Set by the encoder's worker whenever it took a frame or ended.
  async::Event progress_;
  std::string refused_ = "Bild abgelehnt";
  std::string unfinished_ = "Abschluss";

  // Waits for the encoder's next wake-up; false when `limit` passed first.
  async::Task<bool> awaitProgress(async::Duration limit);
};

}  // namespace pagevideo
