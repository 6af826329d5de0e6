/*
 * Joins a stage and a native screen into one playback object. The constructor hands the stage to
 * the screen and wires the callbacks before start() can run; smoothness figures come straight from
 * the stage.
 */
#include "playback/StagePlayback.h"

#include "core/Log.h"

namespace playback {

StagePlayback::StagePlayback(const Params& params, Callbacks callbacks, LocalVideos& local,
                             core::Log& log, const std::filesystem::path& appFolder,
                             platform::stage::PresentationOptions options)
    : stage_(std::move(options)),
      screen_(NativeScreen::Config{params.deviceCode, params.deviceKey, params.apiBase,
                                   params.deviceID, params.label, params.shortSide, appFolder},
              stage_, local, log) {
  screen_.onPlay = std::move(callbacks.onPlay);
  screen_.onBlack = std::move(callbacks.onBlack);
  screen_.onLive = std::move(callbacks.onLive);
  // The screen asks the stage for its rate at each call, so a changed rate is seen.
  screen_.refreshRate = [this] { return stage_.refreshRate(); };
}

// Stops the screen while both members still exist; the screen is then destroyed before the stage
// it plays on.
StagePlayback::~StagePlayback() { screen_.stop(); }

async::Task<std::optional<Smoothness>> StagePlayback::smoothness(int ms) {
  auto measured = co_await stage_.measureSmoothness(ms);
  if (!measured) co_return std::nullopt;
  co_return Smoothness{measured->frames, measured->late, measured->worstMs, measured->fps};
}

}  // namespace playback
