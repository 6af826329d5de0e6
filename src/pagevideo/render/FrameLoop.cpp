#include "pagevideo/render/FrameLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <system_error>

#include "async/Background.h"
#include "async/CancelToken.h"
#include "async/Clock.h"
#include "async/Sleep.h"
#include "async/TaskGroup.h"
#include "core/Log.h"
#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/FrameTiming.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/StillFrames.h"
#include "pagevideo/render/WriterSettings.h"
#include "platform/media/FrameScaler.h"

namespace pagevideo {
namespace {

using platform::media::FramePool;
using platform::media::FrameScaler;
using platform::media::VideoFrame;
using Failure = PageVideoRenderer::Failure;
using Frame = std::shared_ptr<const VideoFrame>;

constexpr auto kSlowStep = std::chrono::milliseconds(4000);
constexpr int kSlowStepsAllowed = 3;

// Draws a snapshot into the extra outputs' frames, on a worker.
std::vector<Frame> scaleForExtras(const Frame& snap,
                                  const std::vector<std::shared_ptr<FrameScaler>>& scalers,
                                  const std::vector<std::shared_ptr<FramePool>>& pools) {
  std::vector<Frame> frames;
  frames.reserve(scalers.size());
  for (std::size_t k = 0; k < scalers.size(); ++k) {
    auto dst = pools[k]->take();
    if (!dst) throw Failure("kein Bildspeicher");
    scalers[k]->scale(*snap, *dst);
    frames.push_back(std::move(dst));
  }
  return frames;
}

// A frame script's reply and when it came.
struct TimedReply {
  nlohmann::json value;
  async::MonoTime at;
};

async::Task<TimedReply> timedCall(PageVideoRenderer::FilmView* web, double t, async::Duration limit,
                                  std::string who) {
  nlohmann::json args = {{"t", t}};
  nlohmann::json value =
      co_await film::answered(web->call(std::string(film::kFrameUnchanged), std::move(args)), limit,
                              film::kHanging, std::move(who));
  co_return TimedReply{std::move(value), async::clock().now()};
}

// Removes the output files when a pass ends without finishing them, also when its task is
// destroyed midway.
struct OutputFiles {
  const std::vector<std::filesystem::path>& files;
  bool keep = false;
  ~OutputFiles() {
    if (keep) return;
    for (const auto& file : files) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  }
};

// The writers of a pass: the main output in the job's codec and size, then one H.264 output
// per extra entry that has a file (entries beyond the files get none), with the scalers and
// frame pools of the extras.
struct Outputs {
  std::vector<std::unique_ptr<PageVideoWriter>> writers;
  std::vector<std::shared_ptr<FrameScaler>> scalers;
  std::vector<std::shared_ptr<FramePool>> extraPools;
};

// Makes the writers into `outputs`; those made are kept in `made` also when a later one fails.
async::Task<void> openOutputs(const PageVideoRenderer::Job& job,
                              const std::vector<std::filesystem::path>& outputs, int encoderThreads,
                              Outputs& made) {
  made.writers.push_back(co_await makeWriter(job, outputs.at(0), encoderThreads));
  for (std::size_t k = 0; k < job.extra.size() && k + 1 < outputs.size(); ++k) {
    PageVideoRenderer::Job copy = job;
    copy.width = job.extra[k].width;
    copy.height = job.extra[k].height;
    copy.hevc = false;
    copy.extra.clear();
    made.writers.push_back(co_await makeWriter(copy, outputs[k + 1], encoderThreads));
    made.scalers.push_back(std::make_shared<FrameScaler>(int(job.width), int(job.height),
                                                         int(copy.width), int(copy.height)));
    made.extraPools.push_back(made.writers.back()->pool());
  }
}

// Warm-up: the page plays frames `from` … `to` − 1 without recording. Nothing of it is
// snapshotted until its end, so the page draws through the graphics stack meanwhile, where a
// step costs it a fraction of a software repaint. (A pass that fails here leaves the page as
// it is: it is not drawn from again.)
async::Task<void> warmUp(PageVideoRenderer::FilmView* web, std::int64_t from, std::int64_t to,
                         std::int64_t fps, async::Duration limit, std::shared_ptr<FramePool> pool,
                         std::string name) {
  web->setGraphicsDrawing(true);
  for (std::int64_t k = from; k < to; ++k) {
    co_await async::checkCancelled();
    nlohmann::json args = {{"t", frameTime(k, fps)}};
    co_await film::answered(web->call(std::string(film::kFrame), std::move(args)), limit,
                            film::kHanging);
  }
  web->setGraphicsDrawing(false);
  (void)co_await film::answered(PageVideoRenderer::snapshot(web, std::move(pool)), limit,
                                film::kHanging, std::move(name));
}

// The frames of one snapshot for every output: the snapshot itself, then its copies scaled
// for the extras (on a worker).
async::Task<std::vector<Frame>> framesFor(Frame shot, const Outputs& made) {
  std::vector<Frame> frames;
  frames.push_back(shot);
  if (!made.scalers.empty()) {
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    auto work = [shot, scalers = made.scalers, extraPools = made.extraPools] {
      return scaleForExtras(shot, scalers, extraPools);
    };
    auto scaled = co_await async::background(std::move(work));
    for (auto& f : scaled) frames.push_back(std::move(f));
  }
  co_return frames;
}

// Finishes every writer with `frames` frames; the first writer's failure is thrown once all
// were tried.
async::Task<void> finishAll(std::vector<std::unique_ptr<PageVideoWriter>>& writers,
                            std::int64_t frames) {
  std::exception_ptr finishError;
  for (auto& writer : writers) {
    try {
      co_await writer->finish(frames);
    } catch (const Failure&) {
      if (!finishError) finishError = std::current_exception();
    }
  }
  if (finishError) std::rethrow_exception(finishError);
}

}  // namespace

async::Task<std::shared_ptr<VideoFrame>> PageVideoRenderer::snapshot(
    FilmView* web, std::shared_ptr<FramePool> pool) {
  auto frame = co_await web->snapshot(std::move(pool));
  if (!frame) throw Failure("Bild leer");
  co_return frame;
}

async::Task<void> FrameLoop::run(FilmView* web, RenderJob job, std::int64_t from, std::int64_t to,
                                 std::int64_t warmFrom, std::int64_t total,
                                 std::vector<std::filesystem::path> outputs, bool warm, Tick tick) {
  // Checked where a step is sent from a plain callback; elsewhere the awaits end on their own.
  const auto stop = co_await async::currentToken();
  OutputFiles files{outputs};
  Outputs made;
  auto& writers = made.writers;
  std::exception_ptr failure;
  try {
    co_await openOutputs(job, outputs, encoderThreads_, made);
    const auto snapPool = writers[0]->pool();
    if (!snapPool) throw Failure("Encoder ohne Bildspeicher");
    const std::int64_t fps = job.fps;
    if (warm && warmFrom < from) {
      co_await warmUp(web, warmFrom, from, fps, settings_.frameLimit, snapPool, logName());
    }

    StillFrames still;
    int slowSteps = 0;
    std::vector<Frame> lastFrames;  // one per output, for the last snapshot frame

    // The page works ahead: right after a frame's snapshot has been asked for, the next
    // frame's script goes out, so the page draws frame i + 1 while frame i is copied, scaled
    // and encoded here. The page handles its requests in the order sent, so the snapshot
    // still shows frame i. Without a breath pause only: a pause keeps the page idle too.
    auto scripts = co_await async::TaskGroup<TimedReply>::start();
    auto shots = co_await async::TaskGroup<std::shared_ptr<VideoFrame>>::start();
    async::MonoTime stepStart{};
    auto sendScript = [&](std::int64_t i) {
      if (stop) stop->throwIfCancelled();
      stepStart = async::clock().now();
      scripts.add(timedCall(web, frameTime(i, fps), settings_.frameLimit, logName()));
    };
    bool sentAhead = false;

    for (std::int64_t i = from; i < to; ++i) {
      if (!sentAhead) sendScript(i);
      sentAhead = false;
      const TimedReply reply = *co_await scripts.next();
      // Only the script is timed: a step sent ahead starts once the snapshot before it is in.
      if (i > from && reply.at - stepStart > kSlowStep) {
        if (++slowSteps >= kSlowStepsAllowed) throw Failure("Videos der Seite hängen");
      }

      const bool claimed = still.claims(reply.value.is_boolean() && reply.value.get<bool>());
      const bool reuse = still.reuse(claimed, !lastFrames.empty(), fps);
      if (!reuse) {
        shots.add(film::answered(web->snapshot(snapPool), settings_.frameLimit, film::kHanging,
                                 logName()));
      }
      const async::Duration pause = breathPause(settings_.breath);
      if (i + 1 < to && pause <= async::Duration::zero()) {
        sendScript(i + 1);
        sentAhead = true;
      }

      if (reuse) {
        // The page says nothing changed: the last frame's buffers again.
        ++result_.stillFrames;
        still.reused();
      } else {
        std::shared_ptr<VideoFrame> snap = *co_await shots.next();
        if (sentAhead) stepStart = std::max(stepStart, async::clock().now());
        if (!snap) throw Failure("Bild " + std::to_string(i) + " leer");
        Frame shot = snap;
        still.taken(shot, claimed, i, logName());
        lastFrames = co_await framesFor(shot, made);
      }
      for (std::size_t k = 0; k < writers.size(); ++k) {
        co_await writers[k]->append(lastFrames[k], i - from);
      }

      if (tick) tick(i - from + 1);
      if (from == warmFrom && to - warmFrom == total && settings_.onProgress &&
          ((i - warmFrom) % fps == 0 || i == to - 1)) {
        settings_.onProgress(i - warmFrom + 1, total);
      }
      if (pause > async::Duration::zero()) co_await async::sleep(pause);
    }
    lastFrames.clear();
    still.release();

    // Finish every output; a failure of one removes them all.
    co_await finishAll(writers, to - from);
    files.keep = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    abortOutputs(writers, outputs);
    std::rethrow_exception(failure);
  }
}

}  // namespace pagevideo
