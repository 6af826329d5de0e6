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

#include "async/Task.h"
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
  // Those of `helpers` whose film page became ready and reports `durationMs`; at most `count`.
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

}  // namespace pagevideo
