// The render entry: one page job into one page video (patching an older one where it can),
// and the job's limits.

#include <cmath>
#include <string>
#include <system_error>

#include "async/CancelToken.h"
#include "async/Clock.h"
#include "core/Log.h"
#include "pagevideo/render/PagePatcher.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PatchPlan.h"
#include "pagevideo/render/WriterSettings.h"
#include "platform/media/EncoderSettings.h"

namespace pagevideo {
namespace {

std::string size(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "×" + std::to_string(height);
}

}  // namespace

// The limits are tested in order and the first one broken throws, so formatAcceptable is asked
// only with a frame rate already in range. Section helpers run the same test, with a pause of 0,
// before they open a film page.
void PageVideoRenderer::checkJob(const Job& job, double pause) {
  if (job.fps < 1 || job.fps > platform::media::kMaxFps) {
    throw Failure("Bildrate " + std::to_string(job.fps) + " nicht möglich (1 bis " +
                  std::to_string(platform::media::kMaxFps) + ")");
  }
  if (!formatAcceptable(job.width, job.height, job.fps)) {
    throw Failure("Videogröße " + size(job.width, job.height) + " nicht möglich");
  }
  for (const auto& extra : job.extra) {
    // An extra output runs at the main video's frame rate and may equal its size but not exceed
    // it: beside a 1280×720 job, a height of 722 throws.
    if (extra.width > job.width || extra.height > job.height ||
        !formatAcceptable(extra.width, extra.height, job.fps) || extra.out.empty()) {
      throw Failure("Zusatzvideo " + size(extra.width, extra.height) + " nicht möglich");
    }
  }
  // An infinite end would pass the order test, hence the test for finite values. Start and end
  // must differ, so 2 to 2 is refused.
  if (job.clip && !(std::isfinite(job.clip->first) && std::isfinite(job.clip->second) &&
                    job.clip->first >= 0 && job.clip->first < job.clip->second)) {
    throw Failure("Ausschnitt ungültig");
  }
  // The pause after every frame must give a nanosecond count.
  if (std::isnan(pause) || pause * 1e9 >= 9.2e18) throw Failure("Pause je Bild ungültig");
}

async::Task<RenderResult> PageVideoRenderer::render(Job job, std::string base,
                                                    std::filesystem::path out) {
  // Named first: g++ 12 destroys a temporary argument of a coroutine twice.
  auto body = renderBody(std::move(job), std::move(base), std::move(out));
  auto run = stoppable(std::move(body));
  co_return co_await std::move(run);
}

async::Task<RenderResult> PageVideoRenderer::renderBody(Job job, std::string base,
                                                        std::filesystem::path out) {
  const auto stop = co_await async::currentToken();
  // Cleared for each render, because section results are added to its counters rather than
  // assigned.
  result_ = {};
  checkJob(job, settings_.breath);
  if (PagePatcher::patchable(job)) {
    const auto start = async::clock().now();
    std::string reason;
    try {
      PagePatcher patcher{pages_, settings_, result_, encoderThreads_, sectionHelpers_};
      // Job, base and out are passed without a move: after a refusal the whole render below still
      // needs them.
      const std::string text = co_await patcher.tryPatch(job, *job.previous, base, out);
      result_.patched = true;
      result_.loop = server::VideoLoop::parse(text);
      co_return result_;
    } catch (const async::Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      // A stopped render ends here; every other failure is a refusal of the patch.
      if (stop && stop->cancelled()) throw;
      // C++ allows no co_await inside a handler, so only the text is kept here and the whole
      // render follows after the block.
      reason = e.what();
    }
    result_.note = patch::refusalNote(
        reason, std::chrono::duration<double>(async::clock().now() - start).count());
    core::logWarn(logName() + ": " + result_.note);
    closeAll();
    std::error_code ignored;
    // Clears what the failed attempt may have left at the output path. With the error code, a
    // removal that fails does not throw and the whole render still goes ahead.
    std::filesystem::remove(out, ignored);
  }
  const LoopInfo loop = co_await renderWhole(std::move(job), std::move(base), std::move(out));
  // Without a loop from the whole render, the result's loop stays empty.
  if (loop) result_.loop = server::VideoLoop{loop->first, loop->second};
  co_return result_;
}

}  // namespace pagevideo
