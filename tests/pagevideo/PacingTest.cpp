// The pacing applied by the service's loop: the players' smoothness measured at each step and
// the pause it sets for every run, the film pages the runs drive, the hold reasons and the
// start line. The rules themselves are tables in JobPacingTest.cpp.

#include "ServiceFixture.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;
using pagevideo::kBreathPauses;

class PacingTest : public ServiceFixture {
 protected:
  // One held run, taken by the loop at its first step.
  std::shared_ptr<PageVideoService::Run> holdOneRun(const Json& members = Json::object(),
                                                    bool parallel = false) {
    fake->gate = std::make_shared<async::Event>();
    offer(members, parallel);
    startLoop();
    if (!running()) return nullptr;
    return service->runs().at(kKey);
  }
  void TearDown() override {
    if (fake->gate) fake->gate->set();
    runsEnded();
  }
};

TEST_F(PacingTest, BreathLevelFollowsTheExcessOfLateFrames) {
  // A background job keeps the level of the step before: 2.
  players = 1;
  auto run = holdOneRun({{"background", true}});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->renderer->settings().breath, kBreathPauses[2]);

  // A worst player with 10 % late frames and no baseline: two levels up, for every run, with
  // one log line.
  smoothness.push_back({lateShare(0, 100), lateShare(10, 100)});
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(run->renderer->settings().breath, kBreathPauses[4]);
  EXPECT_EQ(run->breaths, std::vector<double>{kBreathPauses[4]});
  EXPECT_EQ(run->late, std::vector<double>{0.1});
  EXPECT_TRUE(
      logged("Seitenvideos: Player 10.0 % Bilder zu spät (sonst 0.0 %, längste Lücke 80 "
             "ms) – Pause je Bild 80 ms"));

  // A measurement without samples: no excess, the level kept; no line.
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(run->breaths, (std::vector<double>{kBreathPauses[4], kBreathPauses[4]}));
  EXPECT_EQ(run->late.size(), 1u);
  EXPECT_EQ(countLogged("Seitenvideos: Player"), 1);

  // Without players nothing is measured and a render does not pause.
  players = 0;
  const int before = measurements;
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(measurements, before);
  EXPECT_NE(run->paceNote(), "");
}

TEST_F(PacingTest, BaselineWhileNothingRendersAndNothingWithoutPlayers) {
  // Without players nothing is measured.
  startLoop();
  ASSERT_TRUE(napsFor(45s));
  EXPECT_EQ(measurements, 0);

  // With players and no runs: the next step measures the baseline, then only every 60 s.
  players = 2;
  smoothness.push_back({lateShare(10, 100)});
  ASSERT_TRUE(nextStep(45s));
  ASSERT_TRUE(napsFor(45s));
  EXPECT_EQ(measurements, 1);
  ASSERT_TRUE(nextStep(45s));
  ASSERT_TRUE(napsFor(45s));
  EXPECT_EQ(measurements, 1);
  smoothness.push_back({lateShare(0, 100)});
  ASSERT_TRUE(nextStep(45s));
  ASSERT_TRUE(napsFor(45s));
  EXPECT_EQ(measurements, 2);

  // With a run the excess is over the baseline (7 %); the log line names both.
  fake->gate = std::make_shared<async::Event>();
  offer({{"background", true}});
  ASSERT_TRUE(nextStep(45s));
  ASSERT_TRUE(running());
  auto run = service->runs().at(kKey);
  smoothness.push_back({lateShare(20, 100)});
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(napsFor(3s));
  ASSERT_EQ(run->late.size(), 1u);
  EXPECT_NEAR(run->late[0], 0.13, 1e-12);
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

TEST_F(PacingTest, HoldReasons) {
  // A machine rated for 3 film pages, with players, the server allowing parallel jobs.
  load.cores = 6;
  players = 1;
  auto run = holdOneRun({}, true);
  ASSERT_TRUE(run);
  auto renderer = run->renderer;
  const auto asked = asks();
  const std::string waits = "Seitenvideos: nächster Auftrag wartet (";

  // The run drives every film page the machine may drive: the next job waits, once named.
  renderer->setSectionHelpers(3);
  smoothness.push_back({lateShare(0, 100)});
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(countLogged(waits + "Filmseiten belegt)"), 1);
  // The renderer of the run asks the same, leaving itself out.
  EXPECT_EQ(renderer->settings().pagesAllowed(), 3);

  // Pages free, the processor busy.
  renderer->setSectionHelpers(2);
  load.cpuPercent = 70.9;
  smoothness.push_back({lateShare(0, 100)});
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(countLogged(waits + "Prozessor zu 70 % belegt)"), 1);

  // The players did not answer: not measured.
  load.cpuPercent = 10;
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(countLogged(waits + "Wiedergabe nicht gemessen)"), 1);

  // Players strained: they lose frames for 30 s.
  smoothness.push_back({lateShare(10, 100)});
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(countLogged(waits + "Player lassen Bilder aus)"), 1);
  EXPECT_EQ(asks(), asked);

  // Measured clean after that: the second job is asked for, with the running keys.
  for (int i = 0; i < 10; ++i) smoothness.push_back({lateShare(0, 100)});
  clock.advance(30s);
  ASSERT_TRUE(until([&] { return asks() == asked + 1; }));
  EXPECT_EQ(lastAsk()["busy"], Json::array({kKey}));
}

TEST_F(PacingTest, StartRulesAndTheStartLine) {
  // A job that is no background job on a machine with more than 7 cores at nominal heat
  // starts at level 1 at the most; without players its pause is 0.
  load.cores = 10;
  load.memoryTotalGB = 32;
  players = 1;
  auto run = holdOneRun({}, true);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->renderer->settings().breath, 0.01);
  EXPECT_EQ(run->renderer->settings().parallel, 3);
  EXPECT_TRUE(run->breaths.empty());
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) +
                     ": 1920×1080, 4 s – wird gerechnet (bis 3 Filmseiten: 1 Player laufen; Pause "
                     "je Bild 10 ms)"));
  // A second run says so in its line.
  players = 0;
  offer({{"key", kExtra1}, {"background", true}}, true);
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(running(kExtra1));
  EXPECT_EQ(service->runs().at(kExtra1)->renderer->settings().breath, 0);
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kExtra1) +
                     ": 1920×1080, 4 s – wird gerechnet (bis 4 Filmseiten: 10 Kerne; 2. Auftrag "
                     "zugleich, Pause je Bild 0 ms)"));
}

}  // namespace
}  // namespace pagevideotest
