// The players come first: how smoothly they play while this machine renders sets the pause
// after every rendered frame, and how many film pages the machine may drive decides whether a
// second job may be asked for. The server is asked again by the outcome of the last request.

#include "pagevideo/service/JobPacing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace pagevideo {

namespace {

// A baseline older than this is measured again, but only between runs: toMeasure answers excess
// first while one is going.
constexpr auto kBaselineAge = std::chrono::seconds(60);
constexpr auto kStrained = std::chrono::seconds(30);
// The thresholds are shares of frames over the baseline, not percentages. Above 0.04 the breath
// level rises by one, above 0.08 by two.
constexpr double kStrain = 0.04;
constexpr double kHardStrain = 0.08;
// One late frame in 75, about 1.3 %. An excess between this and kStrain keeps the level but
// restarts the clean streak.
constexpr double kClean = 1.0 / 75;
constexpr int kMaxLevel = 5;

constexpr int kLongPoll = 25;     // seconds the server may hold a request without runs
constexpr double kCoolDown = 20;  // seconds after a run's end while warm with players
constexpr auto kAfterFailure = std::chrono::seconds(45);
constexpr auto kAfterEmptyWithRuns = std::chrono::seconds(15);
constexpr auto kAfterEmpty = std::chrono::seconds(45);
constexpr auto kAfterLongEmpty = std::chrono::seconds(1);
constexpr auto kLongReply = std::chrono::seconds(10);

double secondsOf(async::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

bool isWarm(const core::LoadSample& sample) {
  return sample.thermal != core::ThermalState::nominal;
}

// The first matching rule wins, so heat outranks memory and memory outranks cores. Pressure 2 or 3
// limits to one page only when free memory is unknown or under 25 %: at 30 % free the core rule
// decides, at 20 % it is one page. Above 3 the free share no longer matters.
Capacity filmPageCapacity(const core::LoadSample& sample, int players) {
  if (isWarm(sample)) return {1, "Rechner warm"};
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

JobPacing::Measure JobPacing::toMeasure(async::MonoTime now, int players, bool running) const {
  if (players <= 0) return Measure::none;
  if (running) return Measure::excess;
  if (!baselineAt || now - *baselineAt > kBaselineAge) return Measure::baseline;
  return Measure::idle;
}

// Conditions on the old level read this object, results go into the copy. Only an excess
// measurement gets past the switch.
JobPacing JobPacing::measured(Measure what, async::MonoTime now, bool warm,
                              std::optional<double> late) const {
  JobPacing next = *this;
  const int floor = warm ? 3 : 2;
  switch (what) {
    case Measure::none:
      next.lastOver.reset();
      return next;
    case Measure::baseline:
      // The time is stored even when no player answered, so the next attempt also waits for
      // kBaselineAge.
      next.baselineAt = now;
      // Smoothed so that one bad second does not move it far: 0.02 before and 0.05 now give 0.015
      // + 0.014 = 0.029.
      if (late) next.baseline = baseline ? *late * 0.3 + *baseline * 0.7 : *late;
      [[fallthrough]];
    case Measure::idle:
      next.breathLevel = floor;
      next.goodInRow = 0;
      next.lastOver.reset();
      return next;
    case Measure::excess:
      break;
  }
  // Without an answer the level can only rise to the floor, and the cleared lastOver makes
  // holdReason keep a second job waiting while players run.
  if (!late) {
    next.lastOver.reset();
    next.breathLevel = std::max(breathLevel, floor);
    return next;
  }
  // Late 0.10 over a baseline of 0.03 is 0.07: one level up. A negative excess counts as clean.
  const double over = *late - baseline.value_or(0);
  next.lastOver = over;
  if (over > kStrain) {
    next.breathLevel = std::min(breathLevel + (over > kHardStrain ? 2 : 1), kMaxLevel);
    next.goodInRow = 0;
    next.strainedUntil = now + kStrained;
  } else if (over <= kClean) {
    ++next.goodInRow;
    // Three clean measurements win back one level, and this path stops at level 1.
    if (next.goodInRow >= 3 && breathLevel >= 2) {
      next.breathLevel = breathLevel - 1;
      next.goodInRow = 0;
    }
  } else {
    next.goodInRow = 0;
  }
  // Applied last so that a clean streak on a warm machine cannot go below level 3.
  if (warm) next.breathLevel = std::max(next.breathLevel, 3);
  return next;
}

double JobPacing::pause(int players) const { return players > 0 ? kBreathPauses[breathLevel] : 0; }

JobPacing JobPacing::runStarts(bool background, const core::LoadSample& sample) const {
  JobPacing next = *this;
  // Only ever lowers the level; one already at 0 or 1 stays.
  if (!background && sample.cores > 7 && !isWarm(sample)) {
    next.breathLevel = std::min(breathLevel, 1);
  }
  return next;
}

// Cheap checks come first: freePages is called only with a parallel server, exactly one run and
// capacity for two, and has to be set by then.
std::optional<std::string> JobPacing::holdReason(const HoldFacts& facts) const {
  if (facts.runs == 0) return std::nullopt;
  if (!serverParallel) return "";
  if (facts.runs != 1 || facts.capacity < 2) return "";
  if (facts.freePages() < 1) return "Filmseiten belegt";
  if (facts.cpuPercent && *facts.cpuPercent > 70) {
    return "Prozessor zu " + std::to_string(static_cast<long long>(*facts.cpuPercent)) +
           " % belegt";
  }
  if (facts.players <= 0) return std::nullopt;
  // Only an excess measurement fills lastOver, so beside players a second job waits until the
  // first run has been measured.
  if (!lastOver) return "Wiedergabe nicht gemessen";
  if (strainedUntil && facts.now < *strainedUntil) return "Player lassen Bilder aus";
  return std::nullopt;
}

JobPacing::Ask JobPacing::next(async::MonoTime now, bool running, int players, bool warm) const {
  Ask ask;
  // Beside a run the loop keeps its 3-second step so that the players go on being measured;
  // without one it sleeps until the ask is due, at least 1 s.
  if (nextAsk && now < *nextAsk) {
    ask.seconds = running ? kRunningSeconds : std::max(1.0, secondsOf(*nextAsk - now));
    return ask;
  }
  ask.now = true;
  if (!running && players > 0 && warm && lastEnd) {
    // A run that ended 5.5 s ago leaves 14.5 s, sent as 14; under one second there is no cool-down
    // request.
    const double rest = kCoolDown - secondsOf(now - *lastEnd);
    if (rest >= 1) ask.wait = static_cast<int>(std::trunc(rest));
  }
  ask.waitSent = ask.wait ? *ask.wait : (running ? 0 : kLongPoll);
  return ask;
}

JobPacing JobPacing::emptyReply(const Ask& ask, async::MonoTime sent, async::MonoTime now,
                                bool running) const {
  JobPacing next = *this;
  // With nextAsk cleared the following step asks again at once, with whatever is left of the
  // cool-down.
  if (ask.wait) {
    next.nextAsk.reset();
  } else if (running) {
    next.nextAsk = now + kAfterEmptyWithRuns;
  } else {
    // A reply held for 10 s or more has already done the waiting, so the next ask follows after 1
    // s; a quick empty one costs 45 s.
    next.nextAsk = now + (now - sent >= kLongReply ? async::Duration(kAfterLongEmpty)
                                                   : async::Duration(kAfterEmpty));
  }
  return next;
}

JobPacing JobPacing::failedAsk(async::MonoTime now) const {
  JobPacing next = *this;
  next.nextAsk = now + kAfterFailure;
  return next;
}

JobPacing JobPacing::runEnded(async::MonoTime now) const {
  JobPacing next = *this;
  next.lastEnd = now;
  next.nextAsk.reset();
  return next;
}

// Unlike runEnded this leaves lastEnd alone, so it starts no cool-down.
JobPacing JobPacing::yielded() const {
  JobPacing next = *this;
  next.nextAsk.reset();
  return next;
}

double JobPacing::afterAsk(bool tookJob, bool running) {
  if (tookJob) return kJobSeconds;
  return running ? kRunningSeconds : kIdleSeconds;
}

}  // namespace pagevideo
