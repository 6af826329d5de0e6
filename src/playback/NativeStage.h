#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/Task.h"
#include "platform/stage/Presentation.h"
#include "playback/Plan.h"
#include "playback/StageError.h"

typedef struct _GtkWidget GtkWidget;

namespace playback {

// How evenly the stage painted over a window of time.
struct StageSmoothness {
  int frames = 0;
  int late = 0;
  double worstMs = 0;
  double fps = 0;
};

// The view on which a screen's page videos play without a browser: a prefix once, then the
// cycle without end, cut seamlessly from local files; on a video wall the display's rectangle
// of the canvas fills the view, otherwise the video is fitted on black. Main thread only.
class NativeStage {
 public:
  using Resolve = std::function<std::optional<std::filesystem::path>(const std::string& file)>;

  // `options` choose the sink: the GTK widget by default, a probe sink for tests.
  explicit NativeStage(platform::stage::PresentationOptions options = {});
  ~NativeStage();
  NativeStage(const NativeStage&) = delete;
  NativeStage& operator=(const NativeStage&) = delete;

  // The widget the player window shows; null with a probe sink.
  GtkWidget* widget() const { return presentation_.widget(); }

  // Plays the segments (see class comment), from `startTime` seconds into the prefix
  // (`startInPrefix`) or the cycle. Throws StageError ("Video fehlt: …", "Video ohne Bild: …",
  // "leere Zeitleiste", the media framework's text) and leaves what played before. Returns
  // quietly, changing nothing, when a later play or a halt superseded it.
  // With `showIn`, the start point is due exactly that many seconds after the call, and the
  // pictures keep to that clock: when the first picture cannot be ready so soon, playback
  // begins later and as much further along. A wall display thus lands on the wall's time.
  // The plan is kept as it is shared, never copied.
  async::Task<void> play(std::shared_ptr<const PlaybackPlan> plan, Resolve resolve,
                         std::optional<WallViewport> viewport, bool startInPrefix, double startTime,
                         std::optional<double> showIn = std::nullopt);
  async::Task<void> play(std::vector<PlanSeg> prefix, std::vector<PlanSeg> cycle, Resolve resolve,
                         std::optional<WallViewport> viewport, bool startInPrefix, double startTime,
                         std::optional<double> showIn = std::nullopt);
  // Stops the pictures and resets the dropped-frame count; the plan stays.
  void stop();
  // Supersedes any play under way, stops, forgets the plan and shows black (the native
  // screen's halt).
  void halt();
  // Jumps to `time` seconds into the cycle (a prefix still playing is dropped; the plan keeps
  // it), shown `showIn` seconds after the call when given (see `play`). Never throws: a jump
  // that cannot start stops the pictures and is reported through the error callback.
  async::Task<void> seek(double time, std::optional<double> showIn = std::nullopt);

  // The time in the cycle now shown; negative while the prefix plays; none without a plan
  // or while stopped.
  std::optional<double> cyclePosition() const;
  bool playing() const { return presentation_.running(); }
  double rate() const { return presentation_.rate(); }
  void setRate(double rate) { presentation_.setRate(rate); }
  std::int64_t droppedFrames() const { return presentation_.droppedFrames(); }
  std::int64_t droppedDone() const { return droppedDone_; }
  std::uint64_t framesPainted() const { return presentation_.framesPainted(); }
  // Whether the pictures still pass through a converter after they are decoded and made ready.
  bool pipelineConverts() const { return presentation_.pipelineConverts(); }
  // The refresh rate of the display showing the view, in whole hertz; 0 when unknown.
  int refreshRate() const { return presentation_.refreshRate(); }
  // Paint gaps over `ms` milliseconds of playing; none while stopped or with under 3 frames.
  async::Task<std::optional<StageSmoothness>> measureSmoothness(int ms);

  std::uint64_t generation() const { return generation_; }
  // The plan now playing; null without one.
  const PlaybackPlan* plan() const { return plan_.get(); }
  const std::optional<WallViewport>& viewport() const { return viewport_; }
  // Failures while playing and of jumps: "Wiedergabe abgebrochen: …".
  void setOnError(std::function<void(const std::string&)> fn) { onError_ = std::move(fn); }

 private:
  // `play` and `seek` with their moment fixed at the call: `showAt` in monotonic microseconds.
  async::Task<void> playAt(std::shared_ptr<const PlaybackPlan> plan, Resolve resolve,
                           std::optional<WallViewport> viewport, bool startInPrefix,
                           double startTime, std::optional<std::int64_t> showAt);
  async::Task<void> seekAt(double time, std::optional<std::int64_t> showAt);

  platform::stage::Presentation presentation_;
  std::function<void(const std::string&)> onError_;
  std::shared_ptr<const PlaybackPlan> plan_;
  std::optional<WallViewport> viewport_;
  // The plan cut to its files, as the presentation plays it.
  std::shared_ptr<const platform::stage::StageTimeline> timeline_;
  std::uint64_t generation_ = 0;
  std::int64_t droppedDone_ = 0;
  std::shared_ptr<NativeStage*> alive_;
};

}  // namespace playback
