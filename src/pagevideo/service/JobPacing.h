#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "async/Clock.h"
#include "core/LoadSample.h"

namespace pagevideo {

// How many film pages this machine may drive now, and why.
struct Capacity {
  std::int64_t count = 1;
  std::string text;
  bool operator==(const Capacity&) const = default;
};

// The film pages a machine with this load may drive while `players` players run.
Capacity filmPageCapacity(const core::LoadSample& sample, int players);

// Whether the machine runs warmer than nominal.
bool isWarm(const core::LoadSample& sample);

// The pause after every rendered frame, by breath level.
inline constexpr double kBreathPauses[] = {0, 0.01, 0.02, 0.04, 0.08, 0.15};

// The pace of the page-video jobs: how long a render pauses after every frame so that the
// players stay smooth, whether the next job may be asked for while one runs, and when the
// server is asked next. A value: each transition takes the time, the load or the outcome and
// gives the next value or a decision; the service keeps one and logs what changed.
struct JobPacing {
  // What a loop step measures of the players.
  enum class Measure {
    none,      // no players: nothing to keep smooth
    idle,      // players, no runs, the baseline still fresh
    baseline,  // players, no runs: how they play without rendering
    excess,    // players beside runs: how much worse than the baseline
  };

  // The next loop step's request, or the seconds until that step.
  struct Ask {
    bool now = false;
    double seconds = 0;       // when not now
    std::optional<int> wait;  // the rest of a cool-down, asked for urgently
    int waitSent = 0;         // the seconds the server may hold the request
    bool operator==(const Ask&) const = default;
  };

  // What the hold rules look at besides the pacing.
  struct HoldFacts {
    std::size_t runs = 0;
    std::int64_t capacity = 1;                // of the present load and players
    std::function<std::int64_t()> freePages;  // asked only when it matters
    std::optional<double> cpuPercent;
    int players = 0;
    async::MonoTime now;
  };

  // Seconds until the next loop step.
  static constexpr double kHoldSeconds = 3;     // while a run holds the next ask
  static constexpr double kJobSeconds = 2;      // after a job was taken
  static constexpr double kIdleSeconds = 45;    // no job and no run
  static constexpr double kRunningSeconds = 3;  // no job beside a run

  int breathLevel = 2;                        // index into kBreathPauses
  int goodInRow = 0;                          // clean measurements in a row
  std::optional<double> baseline;             // the players' late share without rendering
  std::optional<async::MonoTime> baselineAt;  // none: never measured
  std::optional<double> lastOver;             // the last excess over the baseline
  std::optional<async::MonoTime> strainedUntil;
  std::optional<async::MonoTime> lastEnd;  // of the last run
  std::optional<async::MonoTime> nextAsk;  // none: ask at once
  bool serverParallel = false;             // the server hands out several jobs at once
  bool operator==(const JobPacing&) const = default;

  // What to measure now.
  Measure toMeasure(async::MonoTime now, int players, bool running) const;
  // After measuring `what` at `now`: `late` is the worst player's share of late frames, none
  // when nothing was measured or no player answered.
  JobPacing measured(Measure what, async::MonoTime now, bool warm,
                     std::optional<double> late) const;
  // The pause after every rendered frame, in seconds.
  double pause(int players) const;
  // A run starts: a foreground job on a large machine at nominal heat starts at level 1 at most.
  JobPacing runStarts(bool background, const core::LoadSample& sample) const;
  // Why the next job waits while runs are going: none when it may be asked for, empty when it
  // waits without a message.
  std::optional<std::string> holdReason(const HoldFacts& facts) const;

  // Whether the next step asks, with what.
  Ask next(async::MonoTime now, bool running, int players, bool warm) const;
  // The server answered `ask`, sent at `sent`, without a job at `now`.
  JobPacing emptyReply(const Ask& ask, async::MonoTime sent, async::MonoTime now,
                       bool running) const;
  // The request failed.
  JobPacing failedAsk(async::MonoTime now) const;
  // A run ended (or was given back): the next step asks at once.
  JobPacing runEnded(async::MonoTime now) const;
  JobPacing yielded() const;
  // The seconds until the next step after an ask.
  static double afterAsk(bool tookJob, bool running);
};

}  // namespace pagevideo
