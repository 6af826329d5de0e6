/*
 * Encodes frames on a worker thread behind a short, bounded queue. append() and markFinished() put
 * items in, and run() takes them out in order and hands them to the EncodeSession, which only the
 * worker uses once it has started. mutex_ guards the queue, flags, status, error and callbacks;
 * encoding and the callbacks run without it. The writer ends exactly once, as completed, failed or
 * cancelled, and the worker then drops the session before it publishes the status.
 */
#include "platform/media/VideoWriter.h"

#include <algorithm>

#include "platform/media/EncodeSession.h"

namespace platform::media {

std::unique_ptr<VideoWriter> VideoWriter::open(const std::filesystem::path& out,
                                               const EncoderSettings& settings,
                                               std::size_t queueLimit) {
  if (queueLimit == 0) queueLimit = queueFor(settings.width, settings.height);
  auto session = std::make_unique<EncodeSession>(out, settings);
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(session), out, queueLimit));
}

// Frames that fit into 48 MiB, limited to 1 to 3. 1920 × 1080 takes 8,294,400 bytes, so 6 would
// fit and 3 are allowed; 3840 × 2160 takes 33,177,600 bytes, which leaves 1.
std::size_t VideoWriter::queueFor(int width, int height) {
  constexpr double kQueueBytes = 48.0 * 1024 * 1024;
  constexpr std::size_t kMost = 3;
  const double frameBytes = std::max(1.0, double(width) * double(height) * 4.0);
  return std::clamp<std::size_t>(std::size_t(kQueueBytes / frameBytes), 1, kMost);
}

VideoWriter::VideoWriter(std::unique_ptr<EncodeSession> session, std::filesystem::path path,
                         std::size_t queueLimit)
    : path_(std::move(path)),
      encoderName_(session->encoderName()),
      limit_(queueLimit),
      session_(std::move(session)) {
  // Started in the body, when the members run() uses have been initialised.
  worker_ = std::thread([this] { run(); });
}

// Work still queued is dropped, even after markFinished(). The join waits for a frame being
// encoded, since the worker uses this object until it returns.
VideoWriter::~VideoWriter() {
  cancel();
  if (worker_.joinable()) worker_.join();
}

bool VideoWriter::readyForMore() const {
  std::lock_guard lock(mutex_);
  return status_ == Status::writing && !finishing_ && !cancelling_ && queue_.size() < limit_;
}

void VideoWriter::append(std::shared_ptr<const VideoFrame> frame, std::int64_t index) {
  {
    std::lock_guard lock(mutex_);
    // The same test as readyForMore(), repeated under the lock because the state may have changed
    // since the caller asked.
    if (status_ != Status::writing || finishing_ || cancelling_ || queue_.size() >= limit_) {
      throw MediaError(MediaError::Kind::notReady, "Encoder nimmt kein Bild an");
    }
    queue_.push_back(Item{std::move(frame), index});
  }
  wake_.notify_one();
}

void VideoWriter::markFinished(std::int64_t endIndex) {
  {
    std::lock_guard lock(mutex_);
    if (finishing_ || cancelling_) return;
    finishing_ = true;
    // An item without a frame marks the end. It queues behind the waiting frames, so they are
    // encoded first, and it may exceed the limit.
    queue_.push_back(Item{nullptr, endIndex});
  }
  wake_.notify_one();
}

void VideoWriter::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != Status::writing) return;
    // The worker sees this flag when it next waits, so a frame already being encoded is completed
    // first.
    cancelling_ = true;
    queue_.clear();
  }
  wake_.notify_one();
}

void VideoWriter::setWakeUp(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wakeUp_ = std::move(wake);
}

void VideoWriter::setBeforeEncode(std::function<void()> beforeEncode) {
  std::lock_guard lock(mutex_);
  beforeEncode_ = std::move(beforeEncode);
}

void VideoWriter::wakeOwner() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // Called through a copy outside the lock, so the callback may itself call status() or append()
    // without deadlocking.
    wake = wakeUp_;
  }
  if (wake) wake();
}

VideoWriter::Status VideoWriter::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<MediaError> VideoWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void VideoWriter::ended(Status status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
    queue_.clear();
  }
  wakeOwner();
}

void VideoWriter::run() {
  for (;;) {
    Item item;
    std::function<void()> beforeEncode;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return cancelling_ || !queue_.empty(); });
      // Tested before the queue, so cancelling wins over waiting items.
      if (cancelling_) break;
      item = std::move(queue_.front());
      queue_.pop_front();
      beforeEncode = beforeEncode_;
    }
    wakeOwner();  // there is room again
    try {
      if (item.frame) {
        // Runs on the worker thread inside the try, so an exception from it ends the writer as
        // failed.
        if (beforeEncode) beforeEncode();
        session_->write(*item.frame, item.index);
        continue;
      }
      session_->finish(item.index);
      session_.reset();
      ended(Status::completed);
      return;
    } catch (const MediaError& e) {
      session_.reset();  // closes and removes the file
      {
        std::lock_guard lock(mutex_);
        // Stored before ended() sets the status, so whoever sees Status::failed also finds the
        // error.
        error_ = e;
      }
      ended(Status::failed);
      return;
    } catch (const std::exception& e) {
      session_.reset();
      {
        std::lock_guard lock(mutex_);
        error_ = MediaError(MediaError::Kind::encode, e.what());
      }
      ended(Status::failed);
      return;
    }
  }
  session_.reset();  // closes and removes the file
  ended(Status::cancelled);
}

}  // namespace platform::media
