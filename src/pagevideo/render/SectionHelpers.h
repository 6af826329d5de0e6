#pragma once

// The renderer's side of sections in helper processes: starting the helpers (each opens its
// own film page for the job at once), telling them where a patch goes, keeping those whose
// page became ready, and handing each its frames and following it to the end: progress,
// frames a patch took whole, pause changes and the helper's own log lines. Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Clock.h"
#include "async/Task.h"
#include "async/TaskGroup.h"
#include "pagevideo/render/PagePatcher.h"
#include "pagevideo/render/PatchArea.h"
#include "pagevideo/render/RenderJob.h"
#include "pagevideo/render/RenderResult.h"
#include "pagevideo/render/RenderSettings.h"

namespace platform::process {
class Conversation;
}  // namespace platform::process

namespace pagevideo {

class SectionHelpers {
 public:
  using Helpers = std::vector<std::unique_ptr<platform::process::Conversation>>;
  using Tick = PagePatcher::Tick;
  using WholeFrame = PagePatcher::WholeFrame;

  // `settings` are read at each step (the pause may change while a section runs), `result`
  // gets what each helper reports at its end (frames that stood still, frames drawn by area
  // film pages), `encoderThreads` is the share of each encoder a render order gives.
  SectionHelpers(const RenderSettings& settings, RenderResult& result, const int& encoderThreads)
      : settings_(settings), result_(result), encoderThreads_(encoderThreads) {}

  // Starts up to `count` section helpers, each at once opening its own film page for the job.
  // Helpers that do not start are left out (a warning in the log). With `area`, each helper
  // is told it at once (`tellArea`).
  async::Task<Helpers> launch(RenderJob job, std::string base, std::int64_t count,
                              std::optional<HelperArea> area = {});
  // Tells section helpers before their render order where a patch goes: each opens an area
  // film page for it while it waits. Helpers that are gone are skipped.
  static async::Task<void> tellArea(Helpers& helpers, HelperArea area);
  // Those of `helpers` whose film page became ready and reports `durationMs`, at most `count`,
  // in the order they became ready.
  async::Task<Helpers> ready(Helpers helpers, double durationMs, std::int64_t count);
  // Has a ready section helper render frames `from` … `to` − 1 into `outputs`, as the frame
  // loop would, passing on progress, pause changes and cancellation. Throws RenderFailure with
  // the helper's own error text, "abgebrochen" or "Abschnitt endete vorzeitig", and
  // ProcessError when the helper died.
  async::Task<void> renderSection(platform::process::Conversation& helper, std::int64_t from,
                                  std::int64_t to, std::int64_t warmFrom, std::int64_t total,
                                  std::vector<std::filesystem::path> outputs, Tick tick);
  // Has a ready section helper render frames `from` … `to` − 1 of a patch into `out`, as the
  // patched frame loop would; each frame it rendered whole goes to `whole` here. Throws as
  // `renderSection`, and what `whole` throws.
  async::Task<void> renderPatch(platform::process::Conversation& helper, std::filesystem::path old,
                                std::int64_t from, std::int64_t to, PatchArea area,
                                std::int64_t total, std::filesystem::path out, WholeFrame whole,
                                Tick tick);

 private:
  static std::string areaLine(const HelperArea& area);
  // Sends a helper its render order `render` and follows it to the end: progress to `tick`,
  // frames rendered whole to `whole`, pause changes to the helper.
  async::Task<void> follow(platform::process::Conversation& helper, nlohmann::json render,
                           Tick tick, WholeFrame whole);
  std::string logName() const { return renderLogName(settings_.key); }

  const RenderSettings& settings_;
  RenderResult& result_;
  const int& encoderThreads_;
};

// Section helpers while their film pages open: every helper is heard at once, so the pages
// count in the order they become ready, not in the order the helpers started, and a helper
// whose page did not become ready is ended as soon as it says so. Main thread only.
class HelperReadiness {
 public:
  using Helpers = SectionHelpers::Helpers;

  // Starts hearing `helpers` at the first await; `settings` give the time a page may take.
  HelperReadiness(const RenderSettings& settings, Helpers helpers);

  // The set-up reply ([duration_ms, intro_ms or -1, loop_ms or 0, loop_why or '']) of the
  // first helper whose film page became ready; nothing when none did.
  async::Task<std::optional<nlohmann::json>> first();
  // The helpers whose film page became ready and reports `durationMs`, at most `count`, in the
  // order they became ready (the one `first` heard first). The others are ended.
  async::Task<Helpers> take(double durationMs, std::int64_t count);

  // What a helper's ready line told (the length is the set-up reply's first value); nothing
  // when its page did not become ready.
  struct Ready {
    double durationMs = 0;
    nlohmann::json setup;
  };
  struct Heard {
    std::size_t index = 0;
    std::optional<Ready> ready;
  };

 private:
  static async::Task<Heard> hear(platform::process::Conversation& helper, std::size_t index,
                                 std::string name, async::Duration limit);

  Helpers helpers_;           // those not yet handed out or ended
  std::vector<Heard> heard_;  // ready, not yet handed out
  // Declared last, so it ends (and stops hearing) before the helpers it hears.
  async::TaskGroup<Heard> group_;
};

}  // namespace pagevideo
