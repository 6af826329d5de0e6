#include "pagevideo/render/PageVideoWriter.h"

#include <chrono>
#include <system_error>

#include "async/Background.h"
#include "async/Sleep.h"
#include "pagevideo/render/PageVideoRenderer.h"

namespace pagevideo {
namespace {

using platform::media::FramePool;
using platform::media::PixelFormat;
using platform::media::VideoFrame;
using platform::media::VideoWriter;
using Failure = PageVideoRenderer::Failure;

constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr int kMaxWaits = 15000;

std::string errorText(const VideoWriter& writer, const char* fallback) {
  if (auto e = writer.error()) return std::string("Encoder: ") + e->what();
  return std::string("Encoder: ") + fallback;
}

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
}

PageVideoWriter::~PageVideoWriter() = default;

async::Task<void> PageVideoWriter::append(std::shared_ptr<const VideoFrame> frame,
                                          std::int64_t index) {
  if (!frame || frame->width != width_ || frame->height != height_) {
    throw Failure("Encoder: Bild hat eine andere Größe als das Video");
  }
  if (!frame->complete()) throw Failure("Encoder: Bilddaten unvollständig");
  if (frame->format == PixelFormat::bgra && smoother_) {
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
      lastSource_ = frame;
      lastSmoothed_ = std::move(smoothed);
    }
    frame = lastSmoothed_;
  }
  if (!writer_->readyForMore()) {
    int waits = 0;
    for (;;) {
      co_await async::sleep(kPoll);
      if (waits == kMaxWaits || writer_->status() != VideoWriter::Status::writing) {
        throw Failure(errorText(*writer_, "hängt"));
      }
      if (writer_->readyForMore()) break;
      ++waits;
    }
  }
  try {
    writer_->append(std::move(frame), index);
  } catch (const platform::media::MediaError&) {
    throw Failure(errorText(*writer_, "Bild abgelehnt"));
  }
}

async::Task<void> PageVideoWriter::finish(std::int64_t frameCount) {
  writer_->markFinished(frameCount);
  while (writer_->status() == VideoWriter::Status::writing) co_await async::sleep(kPoll);
  lastSource_.reset();
  lastSmoothed_.reset();
  if (writer_->status() != VideoWriter::Status::completed) {
    std::error_code ignored;
    std::filesystem::remove(writer_->path(), ignored);
    throw Failure(errorText(*writer_, "Abschluss"));
  }
}

async::Task<void> PageVideoWriter::abort() {
  writer_->cancel();
  while (writer_->status() == VideoWriter::Status::writing) co_await async::sleep(kPoll);
  lastSource_.reset();
  lastSmoothed_.reset();
  std::error_code ignored;
  std::filesystem::remove(writer_->path(), ignored);
}

}  // namespace pagevideo
