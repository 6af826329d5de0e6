#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/media/EncoderSettings.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoFrame.h"

namespace platform::media {

class EncodeSession;

// An MP4 video output encoded on its own worker thread. The owner hands frames over through a
// bounded queue and never waits inside a call: it asks `readyForMore()` and, when the queue is
// full, waits on its event loop for the wake-up the worker sends whenever it took a frame. A
// failure on the worker ends the output; the owner sees it through `status()` and `error()`.
// Contracts: `append` takes shared ownership of the frame and never changes it, so the same
// frame may be appended again at a later index. Every call except `open` is for one owner
// thread. The file is removed whenever the output does not complete.
class VideoWriter {
 public:
  enum class Status { writing, completed, failed, cancelled };

  // Creates `out` (replacing a file there), opens the encoder and starts the worker. Blocking
  // (encoder start-up): call it from a worker thread. Throws MediaError.
  // `queueLimit` frames wait in the queue at most; 0: queueFor the output's size.
  static std::unique_ptr<VideoWriter> open(const std::filesystem::path& out,
                                           const EncoderSettings& settings,
                                           std::size_t queueLimit = 0);
  // The frames the queue holds for pictures of this size: three, fewer where three would hold
  // more than about 48 MB (counted as BGRA, the largest format appended), so one at 2160p. The
  // encoder keeps frames ahead of its own, so a shorter queue costs no speed there.
  static std::size_t queueFor(int width, int height);
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;
  // Cancels an output that is still writing and waits for the worker to stop (at most the
  // frame it is encoding).
  ~VideoWriter();

  // True while writing with room in the queue.
  bool readyForMore() const;
  // Queues `frame` at `index` (in 1/fps). Throws MediaError (notReady) when the queue is full
  // or the output no longer writes; the frame is then not taken.
  void append(std::shared_ptr<const VideoFrame> frame, std::int64_t index);
  // No more frames: the worker encodes what is queued and finishes the file with the last
  // frame lasting until `endIndex`. Status turns completed or failed.
  void markFinished(std::int64_t endIndex);
  // Drops queued frames; the worker stops after the frame it is encoding and removes the
  // file. Status turns cancelled (unless the output already ended).
  void cancel();

  // `wake` is called on the worker thread each time it took an item off the queue and when the
  // output ended; it must be safe from any thread (an async::Event setter). `beforeEncode`
  // runs on the worker before each frame is encoded (tests hold the encoder with it). Set both
  // before the first append.
  void setWakeUp(std::function<void()> wake);
  void setBeforeEncode(std::function<void()> beforeEncode);

  Status status() const;
  // The failure that ended the output, when status is failed.
  std::optional<MediaError> error() const;
  const std::string& encoderName() const { return encoderName_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Item {
    std::shared_ptr<const VideoFrame> frame;  // none: the end marker
    std::int64_t index = 0;
  };

  VideoWriter(std::unique_ptr<EncodeSession> session, std::filesystem::path path,
              std::size_t queueLimit);
  void run();
  void ended(Status status);
  void wakeOwner();

  std::filesystem::path path_;
  std::string encoderName_;
  const std::size_t limit_;
  // worker thread only
  std::unique_ptr<EncodeSession> session_;
  // shared, guarded by mutex_
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool finishing_ = false;
  bool cancelling_ = false;
  Status status_ = Status::writing;
  std::optional<MediaError> error_;
  std::function<void()> wakeUp_;
  std::function<void()> beforeEncode_;
  // last: started once everything above exists
  std::thread worker_;
};

}  // namespace platform::media
