// The sections of a patch, run at once, and the housekeeping around a patch attempt.

#include <system_error>

#include "async/TaskGroup.h"
#include "pagevideo/render/PagePatcher.h"
#include "pagevideo/render/SectionHelpers.h"
#include "platform/process/Conversation.h"

namespace pagevideo {

// Runs the sections of a patch concurrently, adds up their progress and deletes files around the
// attempt. runPatchSections hands the first ranges to this process's film views and the rest to
// helper processes; their ticks meet in one shared count vector, which patchTick sums into a
// single progress figure.
void PagePatcher::patchTick(std::int64_t done, std::vector<std::int64_t>& counts, std::size_t index,
                            std::int64_t step, std::int64_t total) {
  // `done` is the section's running total, so it replaces the old value instead of being added.
  counts.at(index) = done;
  std::int64_t sum = 0;
  for (auto c : counts) sum += c;
  // With step 25 and total 110, a sum of 25, 50, 75, 100 or 110 is reported.
  if ((step > 0 && sum % step == 0) || sum == total) {
    if (settings_.onProgress) settings_.onProgress(sum, total);
  }
}

async::Task<void> PagePatcher::runPatchSections(
    std::vector<FilmView*> views,
    std::vector<std::unique_ptr<platform::process::Conversation>>& helpers,
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges,
    std::vector<std::filesystem::path> urls, RenderJob job, std::filesystem::path old,
    PatchArea area, std::int64_t total, std::shared_ptr<WholeCount> whole,
    std::shared_ptr<std::vector<std::int64_t>> counts, std::string base, FilmView* mainArea) {
  const std::size_t k = views.size() + helpers.size();
  std::string areaBase;
  // An empty base keeps renderPatched from opening an area page of its own.
  if (settings_.areaPages) areaBase = base;
  SectionHelpers helperSide{settings_, result_, encoderThreads_};
  auto group = co_await async::TaskGroup<void>::start();
  for (std::size_t i = 0; i < k; ++i) {
    Tick tick = [this, counts, i, fps = job.fps, total](std::int64_t done) {
      patchTick(done, *counts, i, fps, total);
    };
    WholeFrame counted = [whole, total](std::int64_t index, double mean, std::int64_t points) {
      // The count is shared by the sections: with total 100, the 26th frame taken whole throws.
      countWhole(*whole, total, index, mean, points);
    };
    // Ranges are half-open and list views first: with 3 views, range 3 belongs to helper 0.
    const auto [from, to] = ranges.at(i);
    if (i < views.size()) {
      group.add(renderPatched(views[i], job, old, from, to, area.outer, area.box, total, urls.at(i),
                              std::move(counted), std::move(tick), areaBase,
                              i == 0 ? mainArea : nullptr));
    } else {
      group.add(helperSide.renderPatch(*helpers.at(i - views.size()), old, from, to, area, total,
                                       urls.at(i), std::move(counted), std::move(tick)));
    }
  }
  // Every section ends on its own: one failing stops no other; the first failure counts.
  co_await group.wait();
}

void PagePatcher::removeOldVideo(const std::filesystem::path& file) {
  // With an error code, a file that cannot be removed does not throw.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

void PagePatcher::removePatchFiles() {
  // The list is emptied before deleting, so a repeated call finds nothing left to do.
  for (const auto& file : std::exchange(patchFiles_, {})) removeOldVideo(file);
}

}  // namespace pagevideo
