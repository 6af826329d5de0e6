#pragma once

// The frame loop: one film page driven frame by frame into the main output and the extra H.264
// outputs of a pass, from the same snapshots; the page works one frame ahead, and a frame the
// page says is unchanged reuses the last one. Main thread only; pixels are scaled and encoded
// on workers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "async/Task.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/RenderJob.h"
#include "pagevideo/render/RenderResult.h"
#include "pagevideo/render/RenderSettings.h"

namespace pagevideo {

class FrameLoop {
 public:
  using FilmView = PageVideoRenderer::FilmView;
  using Tick = PageVideoRenderer::Tick;

  // `settings` are read at each frame (the pause may change while it runs), frames that
  // reused the last one are counted in `result`, `encoderThreads` bounds each encoder's
  // threads (0: the default).
  FrameLoop(const RenderSettings& settings, RenderResult& result, const int& encoderThreads)
      : settings_(settings), result_(result), encoderThreads_(encoderThreads) {}

  // Renders frames `from` … `to` − 1 of the page set up on `web` into `outputs` (index 0 in
  // the job's codec and size, index k + 1 the k-th extra as H.264), from the same snapshots;
  // with `warm`, plays the page from `warmFrom` first. `tick` gets the frames finished so far;
  // the settings' `onProgress` the whole job's progress when this pass is the whole job.
  // Every file is complete on success and gone on failure. Throws RenderFailure
  // ("abgebrochen", "Videos der Seite hängen", "Bild N leer", "Encoder ohne Bildspeicher",
  // "kein Bildspeicher", "Encoder: …"); script, snapshot and writer errors pass unchanged.
  async::Task<void> run(FilmView* web, RenderJob job, std::int64_t from, std::int64_t to,
                        std::int64_t warmFrom, std::int64_t total,
                        std::vector<std::filesystem::path> outputs, bool warm, Tick tick);

 private:
  std::string logName() const { return renderLogName(settings_.key); }

  const RenderSettings& settings_;
  RenderResult& result_;
  const int& encoderThreads_;
};

}  // namespace pagevideo
