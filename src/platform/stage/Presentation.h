#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "async/Task.h"
#include "platform/stage/Stage.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::stage {

// One picture as it reaches a probe sink: BGRx rows.
struct ProbeFrame {
  const std::uint8_t* bgrx = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

struct PresentationOptions {
  // Without a probe the pictures go to a GTK video widget. With one they go to this callback
  // instead (on a streaming thread), scaled to probeWidth × probeHeight: no display needed.
  std::function<void(const ProbeFrame&)> probe;
  int probeWidth = 320;
  int probeHeight = 180;
  // False lets a probe sink take pictures as fast as they are decoded.
  bool sync = true;
};

// The presentation pipeline of one stage, kept for the stage's life, on its own monotonic
// clock whose base time the stage sets itself. A timeline is a prefix played once and a cycle
// repeated without end; readers are prepared ahead on a worker thread and a feeder thread
// re-stamps their frames onto the timeline, cutting on each frame's stream time. Main thread,
// except where a member says otherwise.
class Presentation {
 public:
  explicit Presentation(PresentationOptions options = {});
  ~Presentation();
  Presentation(const Presentation&) = delete;
  Presentation& operator=(const Presentation&) = delete;

  // The video widget; null with a probe sink. Owned by the presentation.
  GtkWidget* widget() const;

  // Replaces whatever plays: the timeline's prefix once (only when `startInPrefix`), then its
  // cycle over and over, from `startTime` seconds into the prefix or the cycle; the timeline is
  // kept as it is shared, never copied. Ends once the first picture
  // is ready and the clock runs at rate 1. With `showAt` (monotonic microseconds, as
  // g_get_monotonic_time), the start point is due at that moment; when the first picture cannot be
  // ready by then (judged by how long the last starts took, and by the start itself), the start
  // moves further along the timeline to a later moment, so the pictures still keep to that clock.
  // That lets a wall display land on a time of the wall. A later start or a halt makes an earlier
  // start end quietly. Throws StageFailure when the pipeline cannot show the first picture. The
  // presentation must outlive the task.
  async::Task<void> start(std::shared_ptr<const StageTimeline> timeline,
                          std::optional<CropRect> crop, bool startInPrefix, double startTime,
                          std::optional<std::int64_t> showAt = std::nullopt);
  // Stops reading; the last picture stays until the next start or `showBlack`.
  void halt();
  // Halts and paints the view black until the next start.
  void showBlack();

  bool running() const;
  // Seconds into the cycle now shown; negative while the prefix plays (its time minus the
  // prefix length); none while halted.
  std::optional<double> cyclePosition() const;
  // The playback rate, by calibrating the pipeline's clock (no seek, no hitch).
  void setRate(double rate);
  double rate() const { return rate_; }
  // Frames the sink dropped since the last start (quality-of-service reports).
  std::int64_t droppedFrames() const;
  // Monotonic times (microseconds) at which the widget painted a new frame, or a probe frame
  // arrived; the newest 600.
  std::vector<std::int64_t> paintTimes() const;
  std::uint64_t framesPainted() const;
  // Whether the pipeline's own elements still pass over every picture (to convert, crop or
  // scale it); false while the pictures reach the sink as the feeder made them.
  bool pipelineConverts() const;
  // Failures while playing (a reader or the pipeline), as the element's own text.
  void setOnError(std::function<void(const std::string&)> fn);
  // The refresh rate of the monitor showing the widget, in whole hertz; 0 when unknown.
  int refreshRate() const;
  // The on-screen size in pixels (the widget tells it itself; a probe sink has its own).
  void setViewSize(int width, int height);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  double rate_ = 1.0;
};

}  // namespace platform::stage
