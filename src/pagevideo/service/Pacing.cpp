// The players come first: how smoothly they play while this machine renders sets the pause
// after every rendered frame, and how many film pages the machine may drive decides whether a
// second job may be asked for.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/Numbers.h"
#include "pagevideo/service/PageVideoService.h"

namespace pagevideo {

namespace {

constexpr auto kBaselineAge = std::chrono::seconds(60);
constexpr auto kStrained = std::chrono::seconds(30);
constexpr int kMeasureMs = 1000;
constexpr double kStrain = 0.04;
constexpr double kHardStrain = 0.08;
constexpr double kClean = 1.0 / 75;

// The worst player's share of late frames.
double lateShare(const std::vector<playback::Smoothness>& samples) {
  double worst = 0;
  for (const auto& s : samples) {
    if (s.frames >= 1) worst = std::max(worst, double(s.late) / double(s.frames));
  }
  return worst;
}

bool warm(const core::LoadSample& sample) { return sample.thermal != core::ThermalState::nominal; }

}  // namespace

async::Task<void> PageVideoService::measureSmoothness(core::LoadSample sample) {
  if (playersRunning() <= 0) {
    lastOver.reset();
    co_return;
  }
  const bool hot = warm(sample);
  if (runs_.empty()) {
    const auto now = async::clock().now();
    if (!baselineAt || now - *baselineAt > kBaselineAge) {
      baselineAt = now;
      const auto samples = co_await playerSmoothness(kMeasureMs);
      if (!samples.empty()) {
        const double m = lateShare(samples);
        baseline = baseline ? m * 0.3 + *baseline * 0.7 : m;
      }
    }
    breathLevel = hot ? 3 : 2;
    goodInRow = 0;
    lastOver.reset();
    co_return;
  }
  const auto samples = co_await playerSmoothness(kMeasureMs);
  if (samples.empty()) {
    lastOver.reset();
    breathLevel = std::max(breathLevel, hot ? 3 : 2);
    applyBreath();
    co_return;
  }
  const double m = lateShare(samples);
  const double over = m - baseline.value_or(0);
  lastOver = over;
  const int old = breathLevel;
  if (over > kStrain) {
    breathLevel = std::min(old + (over > kHardStrain ? 2 : 1), 5);
    goodInRow = 0;
    strainedUntil = async::clock().now() + kStrained;
  } else if (over <= kClean) {
    ++goodInRow;
    if (goodInRow >= 3 && old >= 2) {
      breathLevel = old - 1;
      goodInRow = 0;
    }
  } else {
    goodInRow = 0;
  }
  if (hot) breathLevel = std::max(breathLevel, 3);
  if (breathLevel != old) {
    double worstMs = 0;
    for (const auto& s : samples) worstMs = std::max(worstMs, s.worstMs);
    log_.info("Seitenvideos: Player " + core::formatFixed(m * 100, 1) +
              " % Bilder zu spät (sonst " + core::formatFixed(baseline.value_or(0) * 100, 1) +
              " %, längste Lücke " + core::formatFixed(worstMs, 0) + " ms) – Pause je Bild " +
              core::formatFixed(kBreathPauses[breathLevel] * 1000, 0) + " ms");
  }
  for (auto& [key, run] : runs_) run->late.push_back(over);
  applyBreath();
}

void PageVideoService::applyBreath() {
  const double pause = playersRunning() > 0 ? kBreathPauses[breathLevel] : 0;
  for (auto& [key, run] : runs_) {
    run->renderer->breath = pause;
    run->breaths.push_back(pause);
  }
}

PageVideoService::Capacity PageVideoService::capacity(const core::LoadSample& sample, int players) {
  if (warm(sample)) return {1, "Rechner warm"};
  const int pressure = sample.memoryPressure;
  const auto& free = sample.memoryFreePercent;
  if (pressure >= 2 && (pressure > 3 || !free || *free < 25)) {
    std::string text = "Speicherdruck " + std::to_string(pressure);
    if (free) text += ", " + std::to_string(*free) + " % frei";
    return {1, text};
  }
  if (sample.cores >= 6 && sample.memoryTotalGB >= 12) {
    if (players > 0) return {3, std::to_string(players) + " Player laufen"};
    return {sample.cores >= 8 ? 4 : 3, std::to_string(sample.cores) + " Kerne"};
  }
  const auto gigabytes = static_cast<long long>(std::trunc(std::max(sample.memoryTotalGB, 0.0)));
  return {1, std::to_string(sample.cores) + " Kerne, " + std::to_string(gigabytes) + " GB"};
}

std::int64_t PageVideoService::freeFilmPages(const Run* leaveOut) {
  const auto cap = capacity(takeSample(), playersRunning());
  std::int64_t used = 0;
  for (const auto& [key, run] : runs_) {
    if (run.get() == leaveOut) continue;
    used += std::max<std::int64_t>(1, run->renderer->filmPages());
  }
  return cap.count - used;
}

std::optional<std::string> PageVideoService::holdReason(const core::LoadSample& sample) {
  if (runs_.empty()) return std::nullopt;
  if (!serverParallel) return "";
  if (runs_.size() != 1 || capacity(sample, playersRunning()).count < 2) return "";
  if (freeFilmPages() < 1) return "Filmseiten belegt";
  if (sample.cpuPercent && *sample.cpuPercent > 70) {
    return "Prozessor zu " + std::to_string(static_cast<long long>(*sample.cpuPercent)) +
           " % belegt";
  }
  if (playersRunning() <= 0) return std::nullopt;
  if (!lastOver) return "Wiedergabe nicht gemessen";
  if (strainedUntil && async::clock().now() < *strainedUntil) return "Player lassen Bilder aus";
  return std::nullopt;
}

PageVideoService::Capacity PageVideoService::applyStartRules(const RunPtr& run,
                                                             const core::LoadSample& sample) {
  const int players = playersRunning();
  const auto cap = capacity(sample, players);
  run->renderer->parallel = cap.count;
  std::weak_ptr<PageVideoService*> weakService = alive_;
  std::weak_ptr<Run> weakRun = run;
  run->renderer->pagesAllowed = [weakService, weakRun]() -> std::int64_t {
    auto service = weakService.lock();
    auto r = weakRun.lock();
    if (!service || !r) return 1;
    return (*service)->freeFilmPages(r.get());
  };
  if (!run->job.background && sample.cores > 7 && !warm(sample)) {
    breathLevel = std::min(breathLevel, 1);
  }
  run->renderer->breath = players > 0 ? kBreathPauses[breathLevel] : 0;
  return cap;
}

std::string PageVideoService::Run::paceNote() const {
  if (late.empty()) return "";
  // Players that dropped fewer frames than without rendering had no excess.
  const auto excess = [](double over) { return std::max(0.0, over); };
  const double most = excess(*std::max_element(late.begin(), late.end()));
  double sum = 0;
  for (double over : late) sum += excess(over);
  const double mean = sum / double(late.size());
  long long least = 0;
  long long longest = 0;
  if (!breaths.empty()) {
    least = static_cast<long long>(*std::min_element(breaths.begin(), breaths.end()) * 1000);
    longest = static_cast<long long>(*std::max_element(breaths.begin(), breaths.end()) * 1000);
  }
  return "; Player: " + std::to_string(late.size()) + " Messungen, zu spät über sonst höchstens " +
         core::formatFixed(most * 100, 1) + " %, im Mittel " + core::formatFixed(mean * 100, 1) +
         " %, Pause je Bild " + std::to_string(least) + "–" + std::to_string(longest) + " ms";
}

}  // namespace pagevideo
