// The pacing rules as a value: the breath level from the players' smoothness, the baseline, the
// film-page capacity, the hold reasons and when the server is asked next.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoadSamples.h"
#include "pagevideo/service/JobPacing.h"

namespace {

using namespace std::chrono_literals;
using pagevideo::Capacity;
using pagevideo::JobPacing;
using pagevideo::kBreathPauses;
using Measure = JobPacing::Measure;
using T = core::ThermalState;
using pagevideotest::coolMachine;

const async::MonoTime kNow = async::MonoTime(std::chrono::hours(1000));

TEST(JobPacing, BreathLevelFollowsTheExcessOfLateFrames) {
  struct Row {
    int level;                  // at the start
    std::vector<double> overs;  // measured excesses, one per step
    bool warm;
    int expected;
  };
  const double clean = 1.0 / 75;
  const Row rows[] = {
      {2, {0.04}, false, 2},
      {2, {0.0401}, false, 3},
      {2, {0.0801}, false, 4},
      {4, {0.0801}, false, 5},
      {5, {0.5}, false, 5},
      {3, {clean, clean, clean}, false, 2},
      {3, {clean, clean, clean, clean, clean, clean}, false, 1},
      {1, {clean, clean, clean, clean}, false, 1},
      {3, {clean, clean, 0.02, clean}, false, 3},
      {2, {0}, true, 3},
      {4, {0, 0, 0}, true, 3},
  };
  for (const auto& row : rows) {
    JobPacing p;
    p.breathLevel = row.level;
    for (double over : row.overs) {
      // No baseline yet: the excess is the raw share of the worst player.
      p = p.measured(Measure::excess, kNow, row.warm, over);
      EXPECT_EQ(p.lastOver, over);
    }
    EXPECT_EQ(p.breathLevel, row.expected) << row.level << " " << row.overs.size();
    EXPECT_EQ(p.pause(1), kBreathPauses[row.expected]);
    EXPECT_EQ(p.pause(0), 0);
  }
  // A raise strains the players for 30 s.
  JobPacing p;
  p = p.measured(Measure::excess, kNow, false, 0.1);
  EXPECT_EQ(p.strainedUntil, kNow + 30s);
  EXPECT_EQ(p.breathLevel, 4);
  // A measurement without samples: no excess, the level kept at 2 or more (3 when warm).
  p.breathLevel = 1;
  p = p.measured(Measure::excess, kNow, false, std::nullopt);
  EXPECT_FALSE(p.lastOver);
  EXPECT_EQ(p.breathLevel, 2);
  p.breathLevel = 4;
  EXPECT_EQ(p.measured(Measure::excess, kNow, true, std::nullopt).breathLevel, 4);
  EXPECT_EQ(p.measured(Measure::excess, kNow, true, std::nullopt).strainedUntil, kNow + 30s);
}

TEST(JobPacing, BaselineWhileNothingRendersAndNothingWithoutPlayers) {
  // Without players nothing is measured and the level stays.
  JobPacing p;
  p.breathLevel = 4;
  p.lastOver = 0.1;
  EXPECT_EQ(p.toMeasure(kNow, 0, false), Measure::none);
  EXPECT_EQ(p.toMeasure(kNow, 0, true), Measure::none);
  p = p.measured(Measure::none, kNow, false, std::nullopt);
  EXPECT_EQ(p.breathLevel, 4);
  EXPECT_FALSE(p.lastOver);

  // With players and no runs: the baseline at once, then only every 60 s; the level goes back
  // to 2 (3 when warm).
  EXPECT_EQ(p.toMeasure(kNow, 2, false), Measure::baseline);
  p = p.measured(Measure::baseline, kNow, false, 0.1);
  EXPECT_EQ(p.baseline, 0.1);
  EXPECT_EQ(p.baselineAt, kNow);
  EXPECT_EQ(p.breathLevel, 2);
  EXPECT_EQ(p.toMeasure(kNow + 60s, 2, false), Measure::idle);
  p = p.measured(Measure::idle, kNow + 60s, true, std::nullopt);
  EXPECT_EQ(p.breathLevel, 3);
  EXPECT_EQ(p.baselineAt, kNow);
  EXPECT_EQ(p.toMeasure(kNow + 61s, 2, false), Measure::baseline);
  p = p.measured(Measure::baseline, kNow + 61s, false, 0.0);
  EXPECT_DOUBLE_EQ(*p.baseline, 0.07);
  // Players that did not answer leave the baseline as it was.
  EXPECT_EQ(p.measured(Measure::baseline, kNow + 200s, false, std::nullopt).baseline, p.baseline);

  // With runs the excess is over the baseline.
  EXPECT_EQ(p.toMeasure(kNow + 62s, 1, true), Measure::excess);
  p = p.measured(Measure::excess, kNow + 62s, false, 0.2);
  EXPECT_NEAR(*p.lastOver, 0.13, 1e-12);
  EXPECT_EQ(p.breathLevel, 4);
}

TEST(JobPacing, Capacity) {
  struct Row {
    int cores;
    double gigabytes;
    int pressure;
    std::optional<int> free;
    core::ThermalState thermal;
    int players;
    Capacity expected;
  };
  const Row rows[] = {
      {6, 16, 1, 60, T::nominal, 0, {3, "6 Kerne"}},
      {8, 16, 1, 60, T::nominal, 0, {4, "8 Kerne"}},
      {10, 8, 1, 60, T::nominal, 0, {1, "10 Kerne, 8 GB"}},
      {4, 11.9, 1, 60, T::nominal, 0, {1, "4 Kerne, 11 GB"}},
      {10, 32, 1, 60, T::nominal, 2, {3, "2 Player laufen"}},
      {10, 32, 2, 24, T::nominal, 0, {1, "Speicherdruck 2, 24 % frei"}},
      {10, 32, 2, 25, T::nominal, 0, {4, "10 Kerne"}},
      {10, 32, 2, std::nullopt, T::nominal, 0, {1, "Speicherdruck 2"}},
      {10, 32, 4, 60, T::nominal, 0, {1, "Speicherdruck 4, 60 % frei"}},
      {10, 32, 4, 60, T::fair, 0, {1, "Rechner warm"}},
  };
  for (const auto& row : rows) {
    core::LoadSample s = coolMachine();
    s.cores = row.cores;
    s.memoryTotalGB = row.gigabytes;
    s.memoryPressure = row.pressure;
    s.memoryFreePercent = row.free;
    s.thermal = row.thermal;
    EXPECT_EQ(pagevideo::filmPageCapacity(s, row.players), row.expected) << row.expected.text;
  }
}

TEST(JobPacing, HoldReasons) {
  // One run on a machine rated for 3 film pages, with a player, the server allowing parallel
  // jobs, the players measured clean.
  struct Row {
    const char* name;
    std::size_t runs;
    bool parallel;
    std::int64_t capacity;
    std::int64_t freePages;
    double cpu;
    int players;
    std::optional<double> lastOver;
    async::Duration strained;  // strained until now + this
    std::optional<std::string> expected;
    bool asksPages;  // whether the free film pages are looked at
  };
  const Row rows[] = {
      {"nichts läuft", 0, true, 3, 2, 10, 1, 0, 0s, std::nullopt, false},
      {"ein Auftrag zur Zeit", 1, false, 3, 2, 10, 1, 0, 0s, "", false},
      {"Rechner für eine Seite", 1, true, 1, 2, 10, 1, 0, 0s, "", false},
      {"zwei laufen", 2, true, 3, 2, 10, 1, 0, 0s, "", false},
      {"Seiten belegt", 1, true, 3, 0, 10, 1, 0, 0s, "Filmseiten belegt", true},
      {"Prozessor 70", 1, true, 3, 1, 70.0, 1, 0, 0s, std::nullopt, true},
      {"Prozessor 70.9", 1, true, 3, 1, 70.9, 1, 0, 0s, "Prozessor zu 70 % belegt", true},
      {"nicht gemessen", 1, true, 3, 2, 10, 1, std::nullopt, 0s, "Wiedergabe nicht gemessen", true},
      {"ohne Player", 1, true, 3, 2, 10, 0, std::nullopt, 0s, std::nullopt, true},
      {"Player angestrengt", 1, true, 3, 2, 10, 1, 0.05, 1s, "Player lassen Bilder aus", true},
      {"Anstrengung vorbei", 1, true, 3, 2, 10, 1, 0.05, 0s, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    JobPacing p;
    p.serverParallel = row.parallel;
    p.lastOver = row.lastOver;
    p.strainedUntil = kNow + row.strained;
    int asked = 0;
    JobPacing::HoldFacts facts;
    facts.runs = row.runs;
    facts.capacity = row.capacity;
    facts.freePages = [&] {
      ++asked;
      return row.freePages;
    };
    facts.cpuPercent = row.cpu;
    facts.players = row.players;
    facts.now = kNow;
    EXPECT_EQ(p.holdReason(facts), row.expected);
    EXPECT_EQ(asked, row.asksPages ? 1 : 0);
  }
}

TEST(JobPacing, StartRules) {
  // A job that is no background job on a machine with more than 7 cores at nominal heat
  // starts at level 1 at the most.
  struct Row {
    bool background;
    int cores;
    core::ThermalState thermal;
    int level;
    int expected;
  };
  const Row rows[] = {
      {false, 10, T::nominal, 2, 1}, {false, 8, T::nominal, 0, 0}, {true, 10, T::nominal, 3, 3},
      {false, 7, T::nominal, 2, 2},  {false, 10, T::fair, 2, 2},
  };
  for (const auto& row : rows) {
    JobPacing p;
    p.breathLevel = row.level;
    core::LoadSample s = coolMachine();
    s.cores = row.cores;
    s.thermal = row.thermal;
    EXPECT_EQ(p.runStarts(row.background, s).breathLevel, row.expected)
        << row.background << " " << row.cores;
  }
}

TEST(JobPacing, WhenAndHowTheServerIsAsked) {
  using Ask = JobPacing::Ask;
  struct Row {
    const char* name;
    std::optional<async::Duration> nextAskIn;
    std::optional<async::Duration> endedAgo;
    bool running;
    int players;
    bool warm;
    Ask expected;
  };
  const Row rows[] = {
      // No runs, a player open, the machine warm: the rest of 20 s after the last run's end,
      // urgently.
      {"Abkühlen", std::nullopt, 7500ms, false, 1, true, {true, 0, 12, 12}},
      {"Abkühlen fast vorbei", std::nullopt, 19500ms, false, 1, true, {true, 0, std::nullopt, 25}},
      {"ohne Player", std::nullopt, 1s, false, 0, true, {true, 0, std::nullopt, 25}},
      {"kühl", std::nullopt, 1s, false, 1, false, {true, 0, std::nullopt, 25}},
      {"nie ein Ende", std::nullopt, std::nullopt, false, 1, true, {true, 0, std::nullopt, 25}},
      {"neben einem Auftrag", std::nullopt, 1s, true, 1, true, {true, 0, std::nullopt, 0}},
      // Before the next ask: the seconds until it, at least 1; 3 beside runs.
      {"später", 45s, std::nullopt, false, 0, false, {false, 45, std::nullopt, 0}},
      {"gleich", 500ms, std::nullopt, false, 0, false, {false, 1, std::nullopt, 0}},
      {"später neben einem Auftrag",
       10s,
       std::nullopt,
       true,
       0,
       false,
       {false, 3, std::nullopt, 0}},
      {"jetzt", 0s, std::nullopt, false, 0, false, {true, 0, std::nullopt, 25}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    JobPacing p;
    if (row.nextAskIn) p.nextAsk = kNow + *row.nextAskIn;
    if (row.endedAgo) p.lastEnd = kNow - *row.endedAgo;
    EXPECT_EQ(p.next(kNow, row.running, row.players, row.warm), row.expected);
  }
}

TEST(JobPacing, WhatTheReplySetsForTheNextAsk) {
  struct Row {
    const char* name;
    bool urgent;
    bool running;
    async::Duration took;  // from sending to the reply
    std::optional<async::Duration> nextAskIn;
  };
  const Row rows[] = {
      {"dringend", true, false, 0s, std::nullopt},
      {"neben einem Auftrag", false, true, 0s, 15s},
      {"leer", false, false, 9900ms, 45s},
      {"lange gehalten, leer", false, false, 10s, 1s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    JobPacing::Ask ask;
    ask.now = true;
    if (row.urgent) ask.wait = 12;
    JobPacing p;
    p.nextAsk = kNow;
    const auto at = kNow + row.took;
    const auto next = p.emptyReply(ask, kNow, at, row.running).nextAsk;
    if (row.nextAskIn) {
      EXPECT_EQ(next, at + *row.nextAskIn);
    } else {
      EXPECT_FALSE(next);
    }
  }
  // A failed request waits 45 s; the end of a run or a job given back asks at once.
  JobPacing p;
  EXPECT_EQ(p.failedAsk(kNow).nextAsk, kNow + 45s);
  p.nextAsk = kNow + 1h;
  EXPECT_FALSE(p.yielded().nextAsk);
  const auto ended = p.runEnded(kNow);
  EXPECT_FALSE(ended.nextAsk);
  EXPECT_EQ(ended.lastEnd, kNow);
  // The seconds until the step after an ask: 2 after a job, else 45 without runs and 3 beside.
  EXPECT_EQ(JobPacing::afterAsk(true, true), 2);
  EXPECT_EQ(JobPacing::afterAsk(true, false), 2);
  EXPECT_EQ(JobPacing::afterAsk(false, false), 45);
  EXPECT_EQ(JobPacing::afterAsk(false, true), 3);
}

}  // namespace
