// The pacing applied to the runs: the players' smoothness measured and the pause it sets given
// to every renderer, the film pages the runs drive, the hold reasons and the start rules.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/Numbers.h"
#include "pagevideo/service/PageVideoService.h"

namespace pagevideo {

namespace {

constexpr int kMeasureMs = 1000;

// The worst player's share of late frames; none without samples.
std::optional<double> lateShare(const std::vector<playback::Smoothness>& samples) {
  if (samples.empty()) return std::nullopt;
  double worst = 0;
  for (const auto& s : samples) {
    // Players without frames are skipped to avoid dividing by zero. If no sample has frames the
    // result is 0, not none.
    if (s.frames >= 1) worst = std::max(worst, double(s.late) / double(s.frames));
  }
  return worst;
}

}  // namespace

// What to measure is decided before the wait, but the result is applied to pacing_ as it stands
// afterwards, so changes made by other tasks during that second are kept.
async::Task<void> PageVideoService::measureSmoothness(core::LoadSample sample) {
  const auto now = async::clock().now();
  const auto what = pacing_.toMeasure(now, playersRunning(), !runs_.empty());
  std::vector<playback::Smoothness> samples;
  if (what == JobPacing::Measure::baseline || what == JobPacing::Measure::excess) {
    samples = co_await playerSmoothness(kMeasureMs);
  }
  const JobPacing before = pacing_;
  const auto late = lateShare(samples);
  pacing_ = pacing_.measured(what, now, isWarm(sample), late);
  if (what != JobPacing::Measure::excess) co_return;
  if (late && pacing_.breathLevel != before.breathLevel) {
    double worstMs = 0;
    for (const auto& s : samples) worstMs = std::max(worstMs, s.worstMs);
    log_.info("Seitenvideos: Player " + core::formatFixed(*late * 100, 1) +
              " % Bilder zu spät (sonst " +
              core::formatFixed(pacing_.baseline.value_or(0) * 100, 1) + " %, längste Lücke " +
              core::formatFixed(worstMs, 0) + " ms) – Pause je Bild " +
              core::formatFixed(kBreathPauses[pacing_.breathLevel] * 1000, 0) + " ms");
  }
  // Each run collects the excess for its closing note; paceNote turns the list into text. Without
  // an answer lastOver is empty and nothing is added.
  if (pacing_.lastOver) {
    for (auto& [key, run] : runs_) run->late.push_back(*pacing_.lastOver);
  }
  applyBreath();
}

// Sets the same pause for each run and records it in seconds; paceNote reads the record for its
// shortest and longest pause.
void PageVideoService::applyBreath() {
  const double pause = pacing_.pause(playersRunning());
  for (auto& [key, run] : runs_) {
    run->renderer->settings().breath = pause;
    run->breaths.push_back(pause);
  }
}

// Takes a fresh load sample, so the answer follows heat and players during a render. A run counts
// as at least one page even before it drives one: capacity 4 with runs at 3 and 0 pages leaves 4 -
// (3 + 1) = 0. The result goes negative when capacity shrinks under running jobs.
std::int64_t PageVideoService::freeFilmPages(const Run* leaveOut) {
  const auto cap = filmPageCapacity(takeSample(), playersRunning());
  std::int64_t used = 0;
  for (const auto& [key, run] : runs_) {
    if (run.get() == leaveOut) continue;
    used += std::max<std::int64_t>(1, run->renderer->filmPages());
  }
  return cap.count - used;
}

std::optional<std::string> PageVideoService::holdReason(const core::LoadSample& sample) {
  const int players = playersRunning();
  JobPacing::HoldFacts facts;
  facts.runs = runs_.size();
  // Capacity matters only beside exactly one run; in the other cases JobPacing::holdReason decides
  // by the number of runs, and 0 will do.
  facts.capacity = facts.runs == 1 ? filmPageCapacity(sample, players).count : 0;
  facts.freePages = [this] { return freeFilmPages(); };
  facts.cpuPercent = sample.cpuPercent;
  facts.players = players;
  facts.now = async::clock().now();
  return pacing_.holdReason(facts);
}

Capacity PageVideoService::applyStartRules(const RunPtr& run, const core::LoadSample& sample) {
  const int players = playersRunning();
  const auto cap = filmPageCapacity(sample, players);
  run->renderer->settings().parallel = cap.count;
  std::weak_ptr<PageVideoService*> weakService = alive_;
  // The callback sits in the settings of the run's own renderer. A shared pointer to the run would
  // form a cycle and keep both alive, so it holds weak ones and answers one page once either is
  // gone.
  std::weak_ptr<Run> weakRun = run;
  run->renderer->settings().pagesAllowed = [weakService, weakRun]() -> std::int64_t {
    auto service = weakService.lock();
    auto r = weakRun.lock();
    if (!service || !r) return 1;
    // The asking run is left out: the number is what it may drive in total, not on top of its
    // present pages.
    return (*service)->freeFilmPages(r.get());
  };
  // Has to come before the pause is read, since a foreground job on a large cool machine may lower
  // the level here.
  pacing_ = pacing_.runStarts(run->job.background, sample);
  run->renderer->settings().breath = pacing_.pause(players);
  return cap;
}

std::string PageVideoService::Run::paceNote() const {
  if (late.empty()) return "";
  // Players that dropped fewer frames than without rendering had no excess.
  const auto excess = [](double over) { return std::max(0.0, over); };
  // Excesses of -0.01, 0.03 and 0.05 give at most 5.0 % and a mean of 0.08 / 3, shown as 2.7 %:
  // the negative one counts as 0 but still as a measurement.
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
