#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "playback/NativePlayback.h"
#include "playback/NativeScreen.h"
#include "playback/NativeStage.h"

namespace core {
class Log;
}

namespace playback {

class LocalVideos;

// Native playback as a player window drives it: a native screen playing on a stage of its own,
// whose video widget the window puts above its web view. Main thread only.
class StagePlayback final : public NativePlayback {
 public:
  // `local` and `log` must outlive it; the screen keeps its files below `appFolder`.
  StagePlayback(const Params& params, Callbacks callbacks, LocalVideos& local, core::Log& log,
                const std::filesystem::path& appFolder,
                platform::stage::PresentationOptions options = {});
  ~StagePlayback() override;

  GtkWidget* widget() const override { return stage_.widget(); }
  void start() override { screen_.start(); }
  void stop() override { screen_.stop(); }
  bool stopped() const override { return screen_.stopped(); }
  void localVideosChanged() override { screen_.reloadList(); }
  async::Task<std::optional<Smoothness>> smoothness(int ms) override;

  NativeScreen& screen() { return screen_; }
  NativeStage& stage() { return stage_; }

 private:
  NativeStage stage_;  // first: the screen plays on it
  NativeScreen screen_;
};

}  // namespace playback
