#pragma once

// The pages of a render's sections beside its main page: section helpers whose film page
// became ready, or else more film pages of this process set up for the job, each reporting
// the page's length. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Task.h"
#include "pagevideo/render/FilmPages.h"
#include "pagevideo/render/RenderJob.h"
#include "pagevideo/render/RenderResult.h"
#include "pagevideo/render/RenderSettings.h"
#include "platform/web/FilmView.h"

namespace platform::process {
class Conversation;
}  // namespace platform::process

namespace pagevideo {

class SectionPages {
 public:
  using FilmView = platform::web::FilmView;
  using Helpers = std::vector<std::unique_ptr<platform::process::Conversation>>;
  // The pages of a render's sections beside its main page.
  struct Opened {
    std::vector<FilmView*> views;  // more film pages of this process
    Helpers helpers;
  };

  // Opens extra film pages on `pages`; `settings` give the limits, `result` and
  // `encoderThreads` go to the section helpers' side, `sectionHelpers` counts the ready
  // helpers.
  SectionPages(FilmPages& pages, const RenderSettings& settings, RenderResult& result,
               const int& encoderThreads, std::int64_t& sectionHelpers)
      : pages_(pages),
        settings_(settings),
        result_(result),
        encoderThreads_(encoderThreads),
        sectionHelpers_(sectionHelpers) {}

  // The set-up arguments of a film page for `job`: its pages, looping unless it is a clip.
  static nlohmann::json setupArgs(const RenderJob& job);

  // With section helpers started (`helpers`), those whose film page became ready and reports
  // `durationMs`, at most `helperCount`; without, and without a section program, up to
  // `pageCount` more film pages of this process set up for the job that report `durationMs`
  // (one that fails is dropped and the next tried).
  async::Task<Opened> open(RenderJob job, std::string base, double durationMs, Helpers helpers,
                           std::int64_t helperCount, std::int64_t pageCount);
  // One more film page set up for the job and its answer to the set-up with loop reason
  // ([duration_ms, intro_ms or -1, loop_ms or 0, loop_why or '']); null when it is not ready.
  async::Task<std::pair<FilmView*, nlohmann::json>> openPage(RenderJob job, std::string base);
  // The length in milliseconds a set-up reply of `openPage` reports; 0 when it reports none.
  static double setupDuration(const nlohmann::json& reply);

 private:
  // One more film page set up for the job; null when it is not ready or reports another
  // length than `expectedDurationMs`.
  async::Task<FilmView*> openView(RenderJob job, std::string base, double expectedDurationMs);
  std::string logName() const { return renderLogName(settings_.key); }

  FilmPages& pages_;
  const RenderSettings& settings_;
  RenderResult& result_;
  const int& encoderThreads_;
  std::int64_t& sectionHelpers_;
};

}  // namespace pagevideo
