// Pacing by the players' smoothness, the film-page capacity and the hold reasons.

#include "ServiceFixture.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;
using testsupport::runTask;

class PacingTest : public ServiceFixture {
 protected:
  // One held run, with players open.
  std::shared_ptr<PageVideoService::Run> holdOneRun(const Json& members = Json::object()) {
    service->start();
    fake->gate = std::make_shared<async::Event>();
    service->startRun(job(members), load);
    return service->runs().begin()->second;
  }
  void TearDown() override {
    if (fake->gate) fake->gate->set();
    runsEnded();
  }
};

TEST_F(PacingTest, BreathLevelFollowsTheExcessOfLateFrames) {
  struct Row {
    int level;                  // at the start
    std::vector<double> overs;  // measured excesses, one per step
    core::ThermalState thermal;
    int expected;
  };
  using T = core::ThermalState;
  const double clean = 1.0 / 75;
  const Row rows[] = {
      {2, {0.04}, T::nominal, 2},
      {2, {0.0401}, T::nominal, 3},
      {2, {0.0801}, T::nominal, 4},
      {4, {0.0801}, T::nominal, 5},
      {5, {0.5}, T::nominal, 5},
      {3, {clean, clean, clean}, T::nominal, 2},
      {3, {clean, clean, clean, clean, clean, clean}, T::nominal, 1},
      {1, {clean, clean, clean, clean}, T::nominal, 1},
      {3, {clean, clean, 0.02, clean}, T::nominal, 3},
      {2, {0}, T::fair, 3},
      {4, {0, 0, 0}, T::fair, 3},
  };
  players = 1;
  auto run = holdOneRun();
  for (const auto& row : rows) {
    service->breathLevel = row.level;
    service->goodInRow = 0;
    load.thermal = row.thermal;
    for (double over : row.overs) {
      // No baseline yet: the excess is the raw share of the worst player.
      smoothness.push_back({lateShare(0, 100), lateShare(int(std::lround(over * 75000)), 75000)});
      runTask(service->measureSmoothness(load));
      EXPECT_EQ(service->lastOver, double(std::lround(over * 75000)) / 75000);
    }
    EXPECT_EQ(service->breathLevel, row.expected) << row.level << " " << row.overs.size();
    EXPECT_EQ(run->renderer->breath, PageVideoService::kBreathPauses[row.expected]);
    EXPECT_EQ(run->breaths.back(), PageVideoService::kBreathPauses[row.expected]);
  }
  // A raise strains the players for 30 s.
  service->breathLevel = 2;
  load.thermal = T::nominal;
  smoothness.push_back({lateShare(1, 10)});
  runTask(service->measureSmoothness(load));
  EXPECT_EQ(service->strainedUntil, clock.now() + 30s);
  EXPECT_TRUE(
      logged("Seitenvideos: Player 10.0 % Bilder zu spät (sonst 0.0 %, längste Lücke 80 "
             "ms) – Pause je Bild 80 ms"));
  // A measurement without samples: no excess, the level kept at 2 or more.
  service->breathLevel = 1;
  runTask(service->measureSmoothness(load));
  EXPECT_FALSE(service->lastOver);
  EXPECT_EQ(service->breathLevel, 2);
  EXPECT_NE(run->paceNote(), "");
}

TEST_F(PacingTest, BaselineWhileNothingRendersAndNothingWithoutPlayers) {
  // Without players nothing is measured and the level stays.
  service->breathLevel = 4;
  service->lastOver = 0.1;
  runTask(service->measureSmoothness(load));
  EXPECT_EQ(measurements, 0);
  EXPECT_EQ(service->breathLevel, 4);
  EXPECT_FALSE(service->lastOver);

  // With players and no runs: the first step measures the baseline, then only every 60 s;
  // the level goes back to 2 (3 when warm).
  players = 2;
  smoothness.push_back({lateShare(10, 100)});
  runTask(service->measureSmoothness(load));
  EXPECT_EQ(service->baseline, 0.1);
  EXPECT_EQ(service->breathLevel, 2);
  clock.advance(60s);
  load.thermal = core::ThermalState::fair;
  runTask(service->measureSmoothness(load));
  EXPECT_EQ(measurements, 1);
  EXPECT_EQ(service->breathLevel, 3);
  clock.advance(1s);
  smoothness.push_back({lateShare(0, 100)});
  runTask(service->measureSmoothness(load));
  EXPECT_EQ(measurements, 2);
  EXPECT_DOUBLE_EQ(*service->baseline, 0.07);

  // With a run the excess is over the baseline; the log line names both.
  load.thermal = core::ThermalState::nominal;
  auto run = holdOneRun();
  service->breathLevel = 2;
  smoothness.push_back({lateShare(20, 100)});
  runTask(service->measureSmoothness(load));
  EXPECT_NEAR(*service->lastOver, 0.13, 1e-12);
  EXPECT_EQ(service->breathLevel, 4);
  EXPECT_TRUE(
      logged("Seitenvideos: Player 20.0 % Bilder zu spät (sonst 7.0 %, längste Lücke 80 "
             "ms) – Pause je Bild 80 ms"));
  EXPECT_EQ(run->paceNote(),
            "; Player: 1 Messungen, zu spät über sonst höchstens 13.0 %, im Mittel 13.0 %, "
            "Pause je Bild 80–80 ms");

  // Players that drop fewer frames than without rendering have no excess, never a negative
  // one: the mean counts such a measurement as 0.
  run->late = {-0.143, -0.02};
  run->breaths = {0.02};
  EXPECT_EQ(run->paceNote(),
            "; Player: 2 Messungen, zu spät über sonst höchstens 0.0 %, im Mittel 0.0 %, "
            "Pause je Bild 20–20 ms");
  run->late = {-0.1, 0.04};
  EXPECT_EQ(run->paceNote(),
            "; Player: 2 Messungen, zu spät über sonst höchstens 4.0 %, im Mittel 2.0 %, "
            "Pause je Bild 20–20 ms");
}

TEST_F(PacingTest, Capacity) {
  struct Row {
    int cores;
    double gigabytes;
    int pressure;
    std::optional<int> free;
    core::ThermalState thermal;
    int players;
    PageVideoService::Capacity expected;
  };
  using T = core::ThermalState;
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
    EXPECT_EQ(PageVideoService::capacity(s, row.players), row.expected) << row.expected.text;
  }
}

TEST_F(PacingTest, HoldReasons) {
  // A machine rated for 3 film pages, with players, the server allowing parallel jobs.
  load.cores = 6;
  players = 1;
  service->serverParallel = true;
  auto run = holdOneRun();
  service->lastOver = 0;
  auto renderer = run->renderer;

  struct Row {
    std::int64_t sectionHelpers;  // film pages the run drives now
    double cpu;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {3, 10, "Filmseiten belegt"},
      {2, 70.0, std::nullopt},
      {2, 70.9, "Prozessor zu 70 % belegt"},
      {0, 10, std::nullopt},  // a run counts at least one page
  };
  for (const auto& row : rows) {
    renderer->sectionHelpers = row.sectionHelpers;
    load.cpuPercent = row.cpu;
    EXPECT_EQ(service->holdReason(load), row.expected) << row.sectionHelpers << " " << row.cpu;
    EXPECT_EQ(service->freeFilmPages(), 3 - std::max<std::int64_t>(1, row.sectionHelpers));
    EXPECT_EQ(service->freeFilmPages(run.get()), 3);
  }
  renderer->sectionHelpers = 0;
  // The renderer of the run asks the same, leaving itself out.
  EXPECT_EQ(renderer->pagesAllowed(), 3);

  service->lastOver.reset();
  EXPECT_EQ(service->holdReason(load), "Wiedergabe nicht gemessen");
  service->lastOver = 0.05;
  service->strainedUntil = clock.now() + 1s;
  EXPECT_EQ(service->holdReason(load), "Player lassen Bilder aus");
  clock.advance(1s);
  EXPECT_EQ(service->holdReason(load), std::nullopt);
  players = 0;
  service->lastOver.reset();
  EXPECT_EQ(service->holdReason(load), std::nullopt);

  // One job at a time from the server, or a machine rated for 1: hold without a message.
  load.thermal = core::ThermalState::fair;
  EXPECT_EQ(service->holdReason(load), "");
  load.thermal = core::ThermalState::nominal;
  service->serverParallel = false;
  EXPECT_EQ(service->holdReason(load), "");
}

TEST_F(PacingTest, StartRulesAndTheStartLine) {
  // A job that is no background job on a machine with more than 7 cores at nominal heat
  // starts at level 1 at the most; without players its pause is 0.
  load.cores = 10;
  load.memoryTotalGB = 32;
  players = 1;
  auto run = holdOneRun();
  EXPECT_EQ(service->breathLevel, 1);
  EXPECT_EQ(run->renderer->breath, 0.01);
  EXPECT_EQ(run->renderer->parallel, 3);
  EXPECT_TRUE(run->breaths.empty());
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) +
                     ": 1920×1080, 4 s – wird gerechnet (bis 3 Filmseiten: 1 Player laufen; Pause "
                     "je Bild 10 ms)"));
  // A second run says so in its line.
  players = 0;
  service->breathLevel = 3;
  service->startRun(job({{"key", kExtra1}, {"background", true}}), load);
  EXPECT_EQ(service->breathLevel, 3);
  EXPECT_EQ(service->runs().at(kExtra1)->renderer->breath, 0);
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kExtra1) +
                     ": 1920×1080, 4 s – wird gerechnet (bis 4 Filmseiten: 10 Kerne; 2. Auftrag "
                     "zugleich, Pause je Bild 0 ms)"));
}

}  // namespace
}  // namespace pagevideotest
