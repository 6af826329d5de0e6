/*
 * Feeds frames to a video encoder at the pace it accepts them and settles what becomes of its
 * file. Each frame is checked, smoothed on a worker if a smoother is set and the frame is BGRA,
 * and handed over once the encoder has room. All waiting rests on one event that the encoder's
 * wake-up sets, after which the encoder's state is read again. Finishing keeps the file only on
 * success, while aborting removes it.
 */
#include "pagevideo/render/PageVideoWriter.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "async/Background.h"
#include "async/Clock.h"
#include "async/Timeout.h"
#include "pagevideo/render/RenderFailure.h"

namespace pagevideo {
namespace {

using platform::media::FramePool;
using platform::media::PixelFormat;
using platform::media::VideoFrame;
using platform::media::VideoWriter;
using Failure = RenderFailure;

// How long a full queue may stay full before the encoder counts as hung.
constexpr auto kGiveUp = std::chrono::seconds(30);

std::string errorText(const VideoWriter& writer, const std::string& fallback) {
  if (auto e = writer.error()) return std::string("Encoder: ") + e->what();
  return std::string("Encoder: ") + fallback;
}

async::Task<void> waitFor(async::Event* event) { co_await event->wait(); }

}  // namespace

PageVideoWriter::PageVideoWriter(std::unique_ptr<VideoWriter> writer,
                                 std::unique_ptr<FrameSmoother> smoother, int width, int height,
                                 int fps)
    : writer_(std::move(writer)),
      smoother_(std::move(smoother)),
      width_(width),
      height_(height),
      fps_(fps) {
  pool_ = FramePool::make(PixelFormat::bgra, width, height);
  if (smoother_) smoothed_ = FramePool::make(PixelFormat::yuv420p10, width, height);
  writer_->setWakeUp(progress_.setter());
}

// False means the limit passed without a wake-up. Callers test the writer's state just before
// calling, with no await between, since the reset discards earlier wake-ups; they test it again
// afterwards, because a wake-up does not say what changed.
async::Task<bool> PageVideoWriter::awaitProgress(async::Duration limit) {
  // The worker's wake-ups are posted to the main loop, so one sent after this reset is seen.
  progress_.reset();
  co_return co_await async::timeout(limit, waitFor(&progress_));
}

PageVideoWriter::~PageVideoWriter() = default;

async::Task<void> PageVideoWriter::append(std::shared_ptr<const VideoFrame> frame,
                                          std::int64_t index) {
  if (!frame || frame->width != width_ || frame->height != height_) {
    throw Failure("Encoder: Bild hat eine andere Größe als das Video");
  }
  if (!frame->complete()) throw Failure("Encoder: Bilddaten unvollständig");
  if (frame->format == PixelFormat::bgra && smoother_) {
    // A frame appended repeatedly is smoothed once. Comparing pointers is enough because
    // `lastSource_` keeps the old frame alive, so its address cannot be reused.
    if (frame != lastSource_) {
      auto smoother = smoother_;
      auto pool = smoothed_;
      // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
      auto work = [smoother, pool, frame]() -> std::shared_ptr<const VideoFrame> {
        auto out = pool->take();
        smoother->apply(*frame, *out);
        return out;
      };
      std::shared_ptr<const VideoFrame> smoothed = co_await async::background(std::move(work));
      // Both are set only after the smoothing succeeded, so source and result stay a matching pair
      // when it throws.
      lastSource_ = frame;
      lastSmoothed_ = std::move(smoothed);
    }
    frame = lastSmoothed_;
  }
  // One deadline covers the whole wait: a wake-up after 10 seconds that brings no room leaves 20,
  // not another 30. Smoothing time is not counted.
  const auto giveUp = async::clock().now() + kGiveUp;
  while (!writer_->readyForMore()) {
    const auto left = giveUp - async::clock().now();
    if (writer_->status() != VideoWriter::Status::writing || left <= async::Duration::zero() ||
        !co_await awaitProgress(left)) {
      throw Failure(errorText(*writer_, "hängt"));
    }
  }
  try {
    writer_->append(std::move(frame), index);
  } catch (const platform::media::MediaError&) {
    throw Failure(errorText(*writer_, refused_));
  }
}

void PageVideoWriter::setUnexplained(std::string refused, std::string unfinished) {
  // These texts are used only when the writer reports no error of its own: the first for a refused
  // frame, the second for a video that did not complete.
  refused_ = std::move(refused);
  unfinished_ = std::move(unfinished);
}

async::Task<void> PageVideoWriter::finish(std::int64_t frameCount) {
  // Unlike in `append`, the limit in the wait below only spaces the checks: its result is ignored
  // and the loop runs until the writer leaves the writing state.
  writer_->markFinished(frameCount);
  while (writer_->status() == VideoWriter::Status::writing) co_await awaitProgress(kGiveUp);
  lastSource_.reset();
  lastSmoothed_.reset();
  if (writer_->status() != VideoWriter::Status::completed) {
    // The error code keeps a failed removal from replacing the encoder's error.
    std::error_code ignored;
    std::filesystem::remove(writer_->path(), ignored);
    throw Failure(errorText(*writer_, unfinished_));
  }
}

async::Task<void> PageVideoWriter::abort() {
  // The file is removed only once the writer has left the writing state, so it is not deleted
  // under a running encoder.
  writer_->cancel();
  while (writer_->status() == VideoWriter::Status::writing) co_await awaitProgress(kGiveUp);
  lastSource_.reset();
  lastSmoothed_.reset();
  std::error_code ignored;
  std::filesystem::remove(writer_->path(), ignored);
}

}  // namespace pagevideo
