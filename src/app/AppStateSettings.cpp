/*
 * Brings changed settings into effect in the running program. Autostart is changed in background
 * work, and a counter lets only the latest request publish its result. The render switches store
 * their value first and then call applyRenderSettings, which derives the setup of page videos and
 * models from the whole config, so it also serves at start.
 */
#include <algorithm>
#include <chrono>
#include <string>

#include "app/AppState.h"
#include "async/Background.h"

namespace app {

async::Task<void> AppState::setAutostart(bool on) { return readAutostart(on); }

async::Task<void> AppState::readAutostart(std::optional<bool> change) {
  auto read = ++autostartReads_;
  auto weak = this->weak();
  struct Outcome {
    std::optional<std::string> error;
    bool on = false;
  };
  // The entry is a file in the user's config folder: written and read back off the main thread.
  // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
  auto work = [change, set = env_.setAutostart, enabled = env_.autostartEnabled] {
    Outcome o;
    if (change && set) o.error = set(*change);
    // Read back even after a failed write, so the switch shows what is in effect, not what was
    // wished.
    o.on = enabled && enabled();
    return o;
  };
  auto outcome = co_await async::background(async::Lane::app, std::move(work));
  auto s = weak.lock();
  if (!s) co_return;
  if (outcome.error) notice.set("Autostart konnte nicht geändert werden: " + *outcome.error);
  // Of two quick changes numbered 1 and 2, the first no longer sets the switch if it ends after
  // the second began; its error is still shown.
  if (read == autostartReads_) autostartOn.set(outcome.on);
}

void AppState::setSetupDone(bool done) {
  changeConfig([done](core::AppConfig& c) { c.setupDone = done; });
}

void AppState::setRenderVideos(bool value) {
  changeConfig([value](core::AppConfig& c) { c.renderVideos = value; });
  applyRenderSettings();
}

void AppState::setRender4K(bool value) {
  changeConfig([value](core::AppConfig& c) { c.render4K = value; });
  applyRenderSettings();
}

void AppState::setRenderOnBattery(bool value) {
  changeConfig([value](core::AppConfig& c) { c.renderOnBattery = value; });
  applyRenderSettings();
}

void AppState::setRenderModels(bool value) {
  changeConfig([value](core::AppConfig& c) { c.renderModels = value; });
  applyRenderSettings();
}

void AppState::applyRenderSettings() {
  const auto& c = config.get();
  pageVideos_->maxShort = c.render4K.value_or(true) ? 2160 : 1080;
  pageVideos_->onBattery = c.renderOnBattery.value_or(false);
  std::optional<int> limit;
  if (c.renderVideos.value_or(false)) limit = pageVideos_->maxShort;
  // Videos on with render4K unset gives 2160, videos off gives no limit. A battery change leaves
  // the limit alone, so open players are not reloaded for it.
  if (limit != env_.videos->renderMax()) {
    env_.videos->setRenderMax(limit);
    if (!players_->windows().empty()) players_->reloadAll("Seitenvideos umgestellt");
  }
  if (c.renderVideos.value_or(false)) {
    pageVideos_->start();
  } else {
    pageVideos_->stop();
  }
  models_->onBattery = c.renderOnBattery.value_or(false);
  if (c.renderModels.value_or(false)) {
    models_->start();
  } else {
    models_->stop();
  }
}

}  // namespace app
