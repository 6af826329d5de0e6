// The service object: start and stop, the nap, the pause rules and the phase from the runs.

#include "ServiceFixture.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;
using testsupport::runTask;
using testsupport::Started;

class PageVideoServiceTest : public ServiceFixture {};

TEST_F(PageVideoServiceTest, StartTwiceIsOneLoopStopDuringTheNapEndsIt) {
  service->start();
  service->start();
  EXPECT_EQ(countLogged("Seitenvideos: dieser Rechner rechnet mit (bis 4K)"), 1);
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::idle));

  // The first step comes after 8 s: one long poll, answered empty, then a 45 s nap.
  clock.advance(8s);
  ASSERT_TRUE(until([&] { return server.requestsTo("POST", "/api/prerender/next").size() == 1; }));
  ASSERT_TRUE(until([&] { return service->nextAsk.has_value(); }));
  testsupport::runLoopUntil([] { return false; }, 50ms);

  service->stop();
  service->stop();
  EXPECT_FALSE(service->started());
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::off));
  EXPECT_EQ(countLogged("Seitenvideos: Mitrechnen beendet"), 1);
  // No step follows, however long the time runs.
  clock.advance(10min);
  testsupport::runLoopUntil([] { return false; }, 50ms);
  EXPECT_EQ(server.requestsTo("POST", "/api/prerender/next").size(), 1u);
}

TEST_F(PageVideoServiceTest, ANapEndsOnceByItsTimeOrByWakeUp) {
  Started<void> zero(service->nap(0));
  clock.advance(199ms);
  EXPECT_FALSE(zero.done());
  clock.advance(1ms);
  EXPECT_TRUE(zero.runUntilDone());

  Started<void> woken(service->nap(1));
  service->wakeUp();
  EXPECT_TRUE(woken.runUntilDone());
  // The first nap's timer does not end the next one.
  Started<void> next(service->nap(10));
  clock.advance(1s);
  testsupport::runLoopUntil([] { return false; }, 20ms);
  EXPECT_FALSE(next.done());
  clock.advance(9s);
  EXPECT_TRUE(next.runUntilDone());
}

TEST_F(PageVideoServiceTest, PauseRules) {
  struct Row {
    bool battery;
    bool batteryAllowed;
    core::ThermalState thermal;
    int pressure;
    const char* reason;  // null: no pause
  };
  using T = core::ThermalState;
  const Row rows[] = {
      {true, false, T::nominal, 1, "Akkubetrieb"},
      {true, true, T::nominal, 1, nullptr},
      {false, false, T::fair, 1, nullptr},
      {false, false, T::serious, 1, "Rechner ist zu warm"},
      {true, false, T::critical, 4, "Akkubetrieb"},
      {false, false, T::critical, 1, "Rechner ist zu warm"},
      {false, false, T::nominal, 2, nullptr},
      {false, false, T::nominal, 4, "Arbeitsspeicher knapp"},
  };
  service->start();
  for (const auto& row : rows) {
    load = coolMachine();
    load.onBattery = row.battery;
    load.thermal = row.thermal;
    load.memoryPressure = row.pressure;
    service->onBattery = row.batteryAllowed;
    service->nextAsk.reset();
    const auto asked = server.requestsTo("POST", "/api/prerender/next").size();
    const double seconds = runTask(service->tick(), 20s);
    if (row.reason) {
      EXPECT_EQ(seconds, 15);
      EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::paused, row.reason));
      EXPECT_EQ(server.requestsTo("POST", "/api/prerender/next").size(), asked);
    } else {
      EXPECT_EQ(seconds, 45);
      EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::idle));
      EXPECT_EQ(server.requestsTo("POST", "/api/prerender/next").size(), asked + 1);
    }
  }
  // Logged once per change of reason: battery, heat, battery, heat, memory.
  EXPECT_EQ(countLogged("Seitenvideos: Pause (Akkubetrieb)"), 2);
  EXPECT_EQ(countLogged("Seitenvideos: Pause (Rechner ist zu warm)"), 2);
  EXPECT_EQ(countLogged("Seitenvideos: Pause (Arbeitsspeicher knapp)"), 1);

  // The same reason again logs nothing more.
  runTask(service->tick(), 20s);
  EXPECT_EQ(countLogged("Seitenvideos: Pause (Arbeitsspeicher knapp)"), 1);
}

TEST_F(PageVideoServiceTest, PauseAndSignOutLeaveThePhaseOfRunningJobs) {
  service->start();
  fake->gate = std::make_shared<async::Event>();
  service->startRun(job(), load);
  ASSERT_EQ(service->activeCount.get(), 1);
  const Phase rendering = service->phase.get();
  EXPECT_EQ(rendering, Phase::rendering(0, 1080));

  load.thermal = core::ThermalState::critical;
  EXPECT_EQ(runTask(service->tick(), 20s), 15);
  api.token.reset();
  EXPECT_EQ(runTask(service->tick(), 20s), 45);
  EXPECT_EQ(service->phase.get(), rendering);
  EXPECT_EQ(countLogged("Seitenvideos: Pause"), 0);
  // The loop does not stop the job.
  EXPECT_FALSE(service->runs().at(kKey)->stop->cancelled());

  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  // Signed out without runs: paused, no log line, the next step in 45 s.
  EXPECT_EQ(runTask(service->tick(), 20s), 45);
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::paused, "Nicht angemeldet"));
  EXPECT_EQ(countLogged("Seitenvideos: Pause"), 0);
}

TEST_F(PageVideoServiceTest, PhaseFromTheRuns) {
  service->start();
  fake->gate = std::make_shared<async::Event>();
  service->startRun(job({{"width", 1280}, {"height", 720}}), load);
  clock.advance(1s);
  service->startRun(job({{"key", kExtra1}}), load);
  auto older = service->runs().at(kKey);
  auto newer = service->runs().at(kExtra1);
  older->percent = 40;
  newer->percent = 70;
  service->refreshPhase();
  EXPECT_EQ(service->phase.get(), Phase::rendering(40, 720));
  older->uploading = true;
  service->refreshPhase();
  EXPECT_EQ(service->phase.get(), Phase::rendering(70, 1080));
  newer->uploading = true;
  service->refreshPhase();
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::uploading));

  // When the last run ends, rendering or uploading turns idle; a pause stays.
  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::idle));
  service->phase.set(Phase::of(Phase::Kind::paused, "Akkubetrieb"));
  service->refreshPhase();
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::paused, "Akkubetrieb"));
}

TEST_F(PageVideoServiceTest, StopCancelsEveryRenderAndDestroyingTheServiceEndsItsTasks) {
  service->start();
  fake->gate = std::make_shared<async::Event>();
  service->startRun(job(), load);
  // A job under a key that is being worked on is refused without a run or a server call.
  service->startRun(job({{"key", kExtra1}, {"extra", extras({kKey})}}), load);
  EXPECT_EQ(service->activeCount.get(), 1);
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kExtra1) + ": " + kKey +
                     " wird hier schon gerechnet – Auftrag nicht angenommen"));
  auto run = service->runs().at(kKey);
  EXPECT_EQ(run->job.key, kKey);

  service->stop();
  EXPECT_TRUE(run->stop->cancelled());
  EXPECT_EQ(service->activeCount.get(), 1);
  // The render ends at once, without waiting for its page.
  ASSERT_TRUE(runsEnded());
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::off));
  EXPECT_TRUE(until([&] { return jobCalls().size() == 1; }));
  EXPECT_EQ(jobCalls(), (std::vector<std::string>{"POST /api/prerender/" + std::string(kKey) +
                                                  "/fail abgebrochen"}));

  // A service destroyed while a job renders leaves nothing behind.
  service->start();
  fake->gate = std::make_shared<async::Event>();
  service->startRun(job({{"key", kExtra2}}), load);
  std::weak_ptr<PageVideoService::Run> weakRun = service->runs().at(kExtra2);
  service.reset();
  EXPECT_TRUE(weakRun.expired());
  fake->gate->set();
  testsupport::runLoopUntil([] { return false; }, 50ms);
}

TEST_F(PageVideoServiceTest, IntakeRefusesWithoutHarm) {
  service->start();
  // A job the client marked invalid: no run, the warn line with the client's reason, and the
  // same reason to the server.
  auto bad = job({{"fps", 100000}});
  ASSERT_FALSE(bad.invalid.empty());
  service->startRun(bad, load);
  EXPECT_EQ(service->activeCount.get(), 0);
  EXPECT_EQ(fake->calls, 0);
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) + ": nicht gelungen (" + bad.invalid +
                     ") – der Server übernimmt"));
  ASSERT_TRUE(until([&] { return jobCalls().size() == 1; }));
  EXPECT_EQ(jobCalls()[0], "POST /api/prerender/" + std::string(kKey) + "/fail " + bad.invalid);

  // Extras that repeat a key or the job's own key are dropped before the run starts.
  fake->gate = std::make_shared<async::Event>();
  service->startRun(job({{"extra", extras({kExtra1, kKey, kExtra1, kExtra2})}}), load);
  auto run = service->runs().at(kKey);
  EXPECT_EQ(run->keys(), (std::vector<std::string>{kKey, kExtra1, kExtra2}));
  // A second job with an extra key of the running one is refused.
  service->startRun(job({{"key", kExtra3}, {"extra", extras({kExtra2})}}), load);
  EXPECT_EQ(service->activeCount.get(), 1);
  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  EXPECT_EQ(fake->calls, 1);
  EXPECT_EQ(fake->lastJob.extra.size(), 2u);
}

}  // namespace
}  // namespace pagevideotest
