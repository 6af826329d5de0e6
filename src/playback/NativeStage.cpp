/*
 * Turns a plan of file segments into a timeline for the presentation and keeps overlapping
 * requests apart. A play looks up its files, measures them on a worker and cuts the segments to
 * fit; only then are the old pictures stopped. As a coroutine may resume much later, `generation_`
 * tells it whether a newer play or a halt has come, and weak copies of `alive_` whether the stage
 * still exists. A jump starts the last play's timeline again at another time, so it does nothing
 * before a play or after a halt.
 */
#include "playback/NativeStage.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <glib.h>

#include "async/Background.h"
#include "async/Clock.h"
#include "async/Sleep.h"

namespace playback {

namespace stage = platform::stage;

NativeStage::NativeStage(stage::PresentationOptions options)
    : presentation_(std::move(options)), alive_(std::make_shared<NativeStage*>(this)) {
  // The callback holds a weak pointer instead of `this`, so an error told after the stage is gone
  // finds nothing to call. `onError_` is read when the error comes, so it may be set later.
  std::weak_ptr<NativeStage*> weak = alive_;
  presentation_.setOnError([weak](const std::string& text) {
    auto self = weak.lock();
    if (self && (*self)->onError_) (*self)->onError_("Wiedergabe abgebrochen: " + text);
  });
}

NativeStage::~NativeStage() = default;

namespace {

// Gives the display's rectangle as fractions of the canvas: x 1920 and width 1920 on a canvas 3840
// wide become 0.5 and 0.5. The canvas sizes must be above zero, which `WallViewport::parse` sees
// to.
std::optional<stage::CropRect> cropOf(const std::optional<WallViewport>& v) {
  if (!v) return std::nullopt;
  return stage::CropRect{v->x / v->canvasW, v->y / v->canvasH, v->w / v->canvasW,
                         v->h / v->canvasH};
}

// The moment `showIn` seconds from now, fixed when a play or jump is called rather than when
// its task first runs: a caller may await it later, and a busy machine may pause the thread
// in between.
std::optional<std::int64_t> momentIn(std::optional<double> showIn) {
  if (!showIn) return std::nullopt;
  return g_get_monotonic_time() + static_cast<std::int64_t>(*showIn * 1e6);
}

}  // namespace

async::Task<void> NativeStage::play(std::vector<PlanSeg> prefix, std::vector<PlanSeg> cycle,
                                    Resolve resolve, std::optional<WallViewport> viewport,
                                    bool startInPrefix, double startTime,
                                    std::optional<double> showIn) {
  // This overload must stay a plain function: as a coroutine it could reach this line only when
  // awaited, and the moment would slip.
  const auto showAt = momentIn(showIn);
  return playAt(
      std::make_shared<const PlaybackPlan>(PlaybackPlan{std::move(prefix), std::move(cycle)}),
      std::move(resolve), viewport, startInPrefix, startTime, showAt);
}

async::Task<void> NativeStage::play(std::shared_ptr<const PlaybackPlan> plan, Resolve resolve,
                                    std::optional<WallViewport> viewport, bool startInPrefix,
                                    double startTime, std::optional<double> showIn) {
  return playAt(std::move(plan), std::move(resolve), viewport, startInPrefix, startTime,
                momentIn(showIn));
}

async::Task<void> NativeStage::playAt(std::shared_ptr<const PlaybackPlan> plan, Resolve resolve,
                                      std::optional<WallViewport> viewport, bool startInPrefix,
                                      double startTime, std::optional<std::int64_t> showAt) {
  // The number is taken before any file is looked up, so an older play still waiting for its
  // worker is superseded even if this one then fails.
  const std::uint64_t request = ++generation_;
  std::weak_ptr<NativeStage*> weak = alive_;
  // Every file once: where it lies, then (on a worker) how long it is and whether it has video.
  auto timeline = std::make_shared<stage::StageTimeline>();
  // Maps a plan's file name to its place in `timeline->files`; a file used by several segments is
  // looked up and measured once.
  std::map<std::string, std::uint32_t> index;
  for (const auto* list : {&plan->prefix, &plan->cycle}) {
    for (const PlanSeg& s : *list) {
      if (index.count(s.file)) continue;
      auto path = resolve ? resolve(s.file) : std::nullopt;
      if (!path) throw StageError("Video fehlt: " + s.file);
      index[s.file] = static_cast<std::uint32_t>(timeline->files.size());
      timeline->files.push_back(*path);
    }
  }
  std::vector<std::string> names(timeline->files.size());
  for (const auto& [name, i] : index) names[i] = name;
  // The worker gets its own copies of the paths and names and touches no member of the stage. The
  // durations come back in the order of the files, so one index serves both.
  auto probe = [files = timeline->files, names] {
    std::vector<double> durations;
    for (std::size_t i = 0; i < files.size(); ++i) {
      try {
        durations.push_back(stage::probeSource(files[i]).duration);
      } catch (const stage::StageFailure& e) {
        if (e.kind() == stage::StageFailure::Kind::noVideo) {
          throw StageError("Video ohne Bild: " + names[i]);
        }
        throw StageError(names[i] + ": " + e.what());
      }
    }
    return durations;
  };
  const auto durations = co_await async::background(async::Lane::player, std::move(probe));
  // Each piece is cut to its file; pieces of 5 ms or less are left out.
  auto cut = [&](const std::vector<PlanSeg>& list, std::vector<stage::StageTimeline::Piece>& out) {
    for (const PlanSeg& s : list) {
      const std::uint32_t file = index[s.file];
      const double from = std::max(0.0, s.from);
      // A segment from 0 to 15 s of a file lasting 12.4 s ends at 12.4; one that starts behind the
      // file's end gets a negative length and drops out below.
      const double to = std::min(s.to, durations[file]);
      if (to - from > 0.005) out.push_back({file, from, to});
    }
  };
  cut(plan->prefix, timeline->prefix);
  cut(plan->cycle, timeline->cycle);
  // A cycle is required, while a prefix may be empty only if the plan had none: the wall's time is
  // counted from the plan's prefix, so it must not vanish here.
  if (timeline->cycle.empty() || (!plan->prefix.empty() && timeline->prefix.empty())) {
    throw StageError("leere Zeitleiste");
  }
  // The weak pointer is tested first, since reading `generation_` needs a living stage. Up to here
  // no playback state has changed, which is why the errors above leave the old pictures running.
  if (!weak.lock() || request != generation_) co_return;
  // Not `halt()`, which would raise the generation, paint black and forget the plan.
  stop();
  plan_ = std::move(plan);
  viewport_ = viewport;
  timeline_ = std::move(timeline);
  try {
    co_await presentation_.start(timeline_, cropOf(viewport), startInPrefix, startTime, showAt);
  } catch (const stage::StageFailure& e) {
    throw StageError("Wiedergabe abgebrochen: " + std::string(e.what()));
  }
}

void NativeStage::stop() {
  presentation_.halt();
  droppedDone_ = 0;
}

void NativeStage::halt() {
  // Raised first, so that a play still measuring its files gives up when it resumes instead of
  // ending the black.
  ++generation_;
  stop();
  presentation_.showBlack();
  plan_.reset();
  timeline_.reset();
}

async::Task<void> NativeStage::seek(double time, std::optional<double> showIn) {
  return seekAt(time, momentIn(showIn));
}

async::Task<void> NativeStage::seekAt(double time, std::optional<std::int64_t> showAt) {
  if (!plan_ || !timeline_) co_return;
  // Read but not raised: a jump does not cancel a play that is still measuring its files.
  const std::uint64_t request = generation_;
  std::weak_ptr<NativeStage*> weak = alive_;
  // A jump drops a prefix still playing: the cycle follows at once. The plan keeps its prefix,
  // where the wall's time is measured from.
  const double rate = presentation_.rate();
  try {
    co_await presentation_.start(timeline_, cropOf(viewport_), false, time, showAt);
    presentation_.setRate(rate);
  } catch (const stage::StageFailure& e) {
    // The pictures have stopped: told like any failure while playing, so the screen starts
    // its plan again.
    auto self = weak.lock();
    // After a newer play or a halt the failure concerns pictures nobody waits for, and reporting
    // it would disturb the new playback.
    if (self && request == generation_ && onError_) {
      onError_("Wiedergabe abgebrochen: " + std::string(e.what()));
    }
  }
}

std::optional<double> NativeStage::cyclePosition() const {
  if (!plan_) return std::nullopt;
  return presentation_.cyclePosition();
}

async::Task<std::optional<StageSmoothness>> NativeStage::measureSmoothness(int ms) {
  if (!presentation_.running() || !(presentation_.rate() > 0)) co_return std::nullopt;
  const std::int64_t from = g_get_monotonic_time();
  std::weak_ptr<NativeStage*> weak = alive_;
  co_await async::sleep(std::chrono::milliseconds(ms));
  // The window may have dropped its playback, and with it this stage, meanwhile.
  if (!weak.lock()) co_return std::nullopt;
  std::vector<double> times;
  for (std::int64_t t : presentation_.paintTimes()) {
    if (t >= from) times.push_back(double(t) / 1e6);
  }
  if (times.size() < 3) co_return std::nullopt;
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double gap = times[i] - times[i - 1];
    // Gaps of a second or more count as interruptions, not as late frames, so `worstMs` stays
    // below 1000.
    if (gap > 0 && gap < 1) gaps.push_back(gap);
  }
  if (gaps.empty()) co_return std::nullopt;
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  // The median gap, which a few long ones hardly move. With gaps of 17, 17 and 34 ms it is 17, the
  // limit for late is 25.5, and one frame is late.
  const double typical = sorted[sorted.size() / 2];
  StageSmoothness s;
  s.frames = static_cast<int>(gaps.size()) + 1;
  s.late = static_cast<int>(
      std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g > 1.5 * typical; }));
  s.worstMs = sorted.back() * 1000;
  const double span = times.back() - times.front();
  // Gaps, not paints, are divided by the span: 61 paints spread over one second enclose 60 gaps
  // and give 60.
  s.fps = span > 0 ? double(gaps.size()) / span : 0;
  co_return s;
}

}  // namespace playback
