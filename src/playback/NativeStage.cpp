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
  std::weak_ptr<NativeStage*> weak = alive_;
  presentation_.setOnError([weak](const std::string& text) {
    auto self = weak.lock();
    if (self && (*self)->onError_) (*self)->onError_("Wiedergabe abgebrochen: " + text);
  });
}

NativeStage::~NativeStage() = default;

async::Task<void> NativeStage::play(std::vector<PlanSeg> prefix, std::vector<PlanSeg> cycle,
                                    Resolve resolve, std::optional<WallViewport> viewport,
                                    bool startInPrefix, double startTime,
                                    std::optional<double> showIn) {
  const std::uint64_t request = ++generation_;
  const std::int64_t called = g_get_monotonic_time();
  std::weak_ptr<NativeStage*> weak = alive_;
  // Every file once: where it lies, then (on a worker) how long it is and whether it has video.
  std::map<std::string, std::filesystem::path> files;
  for (const auto* list : {&prefix, &cycle}) {
    for (const PlanSeg& s : *list) {
      if (files.count(s.file)) continue;
      auto path = resolve ? resolve(s.file) : std::nullopt;
      if (!path) throw StageError("Video fehlt: " + s.file);
      files[s.file] = *path;
    }
  }
  auto probe = [files] {
    std::map<std::string, double> durations;
    for (const auto& [name, path] : files) {
      try {
        durations[name] = stage::probeSource(path).duration;
      } catch (const stage::StageFailure& e) {
        if (e.kind() == stage::StageFailure::Kind::noVideo) {
          throw StageError("Video ohne Bild: " + name);
        }
        throw StageError(name + ": " + e.what());
      }
    }
    return durations;
  };
  auto durations = co_await async::background(std::move(probe));
  // Each piece is cut to its file; pieces of 5 ms or less are left out.
  auto cut = [&](const std::vector<PlanSeg>& list) {
    std::vector<stage::StageSegment> out;
    for (const PlanSeg& s : list) {
      const double from = std::max(0.0, s.from);
      const double to = std::min(s.to, durations[s.file]);
      if (to - from > 0.005) out.push_back({files[s.file], from, to});
    }
    return out;
  };
  auto resolvedPrefix = cut(prefix);
  auto resolvedCycle = cut(cycle);
  if (resolvedCycle.empty() || (!prefix.empty() && resolvedPrefix.empty())) {
    throw StageError("leere Zeitleiste");
  }
  if (!weak.lock() || request != generation_) co_return;
  stop();
  plan_ = PlaybackPlan{std::move(prefix), std::move(cycle)};
  viewport_ = viewport;
  resolvedPrefix_ = std::move(resolvedPrefix);
  resolvedCycle_ = std::move(resolvedCycle);
  std::optional<stage::CropRect> crop;
  if (viewport) {
    crop = stage::CropRect{viewport->x / viewport->canvasW, viewport->y / viewport->canvasH,
                           viewport->w / viewport->canvasW, viewport->h / viewport->canvasH};
  }
  // The moment is counted from this call: the files' checks above took part of it.
  if (showIn) *showIn -= double(g_get_monotonic_time() - called) / 1e6;
  try {
    co_await presentation_.start(resolvedPrefix_, resolvedCycle_, crop,
                                 startInPrefix && !resolvedPrefix_.empty(), startTime, showIn);
  } catch (const stage::StageFailure& e) {
    throw StageError("Wiedergabe abgebrochen: " + std::string(e.what()));
  }
}

void NativeStage::stop() {
  presentation_.halt();
  droppedDone_ = 0;
}

void NativeStage::halt() {
  ++generation_;
  stop();
  plan_.reset();
  resolvedPrefix_.clear();
  resolvedCycle_.clear();
}

async::Task<void> NativeStage::seek(double time, std::optional<double> showIn) {
  if (!plan_ || resolvedCycle_.empty()) co_return;
  std::optional<stage::CropRect> crop;
  if (viewport_) {
    crop = stage::CropRect{viewport_->x / viewport_->canvasW, viewport_->y / viewport_->canvasH,
                           viewport_->w / viewport_->canvasW, viewport_->h / viewport_->canvasH};
  }
  // A jump drops the prefix: the cycle follows at once.
  resolvedPrefix_.clear();
  plan_->prefix.clear();
  const double rate = presentation_.rate();
  try {
    co_await presentation_.start({}, resolvedCycle_, crop, false, time, showIn);
    presentation_.setRate(rate);
  } catch (const stage::StageFailure&) {
    // The next wall-sync step measures the result like any other.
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
    if (gap > 0 && gap < 1) gaps.push_back(gap);
  }
  if (gaps.empty()) co_return std::nullopt;
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  const double typical = sorted[sorted.size() / 2];
  StageSmoothness s;
  s.frames = static_cast<int>(gaps.size()) + 1;
  s.late = static_cast<int>(
      std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g > 1.5 * typical; }));
  s.worstMs = sorted.back() * 1000;
  const double span = times.back() - times.front();
  s.fps = span > 0 ? double(gaps.size()) / span : 0;
  co_return s;
}

}  // namespace playback
