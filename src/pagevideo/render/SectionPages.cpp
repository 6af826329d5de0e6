/*
 * Gathers the extra pages a render's sections run on, from one of two sources. Helpers handed to
 * `open` are narrowed down by `SectionHelpers`; with none handed over and no section program set,
 * film pages are opened here one after another through `openView`, which builds on `openPage` and
 * checks the reported length. With a section program set but no helpers, the result stays empty.
 */
#include "pagevideo/render/SectionPages.h"

#include <exception>

#include "async/CancelToken.h"
#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/RenderPlan.h"
#include "pagevideo/render/SectionHelpers.h"
#include "platform/process/Conversation.h"

namespace pagevideo {

using nlohmann::json;

json SectionPages::setupArgs(const RenderJob& job) {
  return {{"pages", job.pages}, {"loop", job.loop && !job.clip}, {"fps", job.fps}};
}

// A missing or malformed reply counts as length 0 instead of throwing: a null json gives 0.0,
// [5000, -1, 0, ''] gives 5000.0.
double SectionPages::setupDuration(const json& reply) {
  return reply.is_array() && !reply.empty() && reply[0].is_number() ? reply[0].get<double>() : 0.0;
}

async::Task<std::pair<SectionPages::FilmView*, json>> SectionPages::openPage(RenderJob job,
                                                                             std::string base) {
  FilmView* view = co_await pages_.openExtra(job.width, job.height, base);
  if (!view) co_return std::make_pair(nullptr, json());
  // The set-up the renderer's main page would get: a section helper's reply tells the renderer
  // the page's length and loop, so that it needs no film page of its own for them.
  json reply =
      co_await film::answered(view->call(std::string(film::kSetupWithLoopReason), setupArgs(job)),
                              settings_.setupLimit, film::kNotReady, logName());
  co_return std::make_pair(view, std::move(reply));
}

async::Task<SectionPages::FilmView*> SectionPages::openView(RenderJob job, std::string base,
                                                            double expectedDurationMs) {
  const auto [view, reply] = co_await openPage(std::move(job), std::move(base));
  if (view && plan::sameDuration(setupDuration(reply), expectedDurationMs)) co_return view;
  co_return nullptr;
}

async::Task<SectionPages::Opened> SectionPages::open(RenderJob job, std::string base,
                                                     double durationMs, Helpers helpers,
                                                     std::int64_t helperCount,
                                                     std::int64_t pageCount) {
  Opened opened;
  co_await async::checkCancelled();
  if (!helpers.empty()) {
    SectionHelpers helperSide{settings_, result_, encoderThreads_};
    opened.helpers = co_await helperSide.ready(std::move(helpers), durationMs, helperCount);
    // Only this branch writes the caller's counter; opening pages of this process leaves it as it
    // was.
    sectionHelpers_ = std::int64_t(opened.helpers.size());
  } else if (settings_.sectionProgram.empty()) {
    for (std::int64_t i = 0; i < pageCount; ++i) {
      co_await async::checkCancelled();
      try {
        // `job` and `base` are passed as copies because `openView` moves its parameters onward and
        // the next round needs them again.
        if (FilmView* view = co_await openView(job, base, durationMs)) {
          opened.views.push_back(view);
        }
      } catch (const async::Cancelled&) {
        // Caught ahead of the general handler, so cancelling ends the whole opening instead of
        // costing one page.
        throw;
      } catch (const std::exception&) {
        // dropped: the next page is tried
      }
    }
  }
  co_return opened;
}

}  // namespace pagevideo
