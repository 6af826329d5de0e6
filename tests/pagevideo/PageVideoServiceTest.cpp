// The service object: start and stop, the nap, the pause rules and the phase from the runs.

#include "ServiceFixture.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;

class PageVideoServiceTest : public ServiceFixture {};

TEST_F(PageVideoServiceTest, StartTwiceIsOneLoopStopDuringTheNapEndsIt) {
  service->start();
  service->start();
  EXPECT_EQ(countLogged("Seitenvideos: dieser Rechner rechnet mit (bis 4K)"), 1);
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::idle));

  // The first step comes after 8 s: one long poll, answered empty, then a 45 s nap.
  clock.advance(7999ms);
  testsupport::runLoopUntil([] { return false; }, 20ms);
  EXPECT_EQ(asks(), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(until([&] { return server.requestsTo("POST", "/api/prerender/next").size() == 1; }));
  ASSERT_TRUE(napsFor(45s));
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

// A nap ends at its time, or at once when a run ends; the timer of a nap that ended early does
// not end the next one.
TEST_F(PageVideoServiceTest, ANapEndsOnceByItsTimeOrByWakeUp) {
  fake->gate = std::make_shared<async::Event>();
  offer();
  startLoop();
  ASSERT_TRUE(running());
  ASSERT_TRUE(napsFor(2s));
  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  ASSERT_TRUE(until([&] { return asks() == 2; }));
  ASSERT_TRUE(napsFor(45s));
  clock.advance(2s);
  testsupport::runLoopUntil([] { return false; }, 20ms);
  EXPECT_EQ(asks(), 2u);
  clock.advance(42999ms);
  testsupport::runLoopUntil([] { return false; }, 20ms);
  EXPECT_EQ(asks(), 2u);
  clock.advance(1ms);
  EXPECT_TRUE(until([&] { return asks() == 3; }));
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
  // Each row is the loop's next step; an ask 45 s after the one before is due again.
  std::optional<async::Duration> nap;
  for (const auto& row : rows) {
    load = coolMachine();
    load.onBattery = row.battery;
    load.thermal = row.thermal;
    load.memoryPressure = row.pressure;
    service->onBattery = row.batteryAllowed;
    const auto asked = server.requestsTo("POST", "/api/prerender/next").size();
    if (nap) {
      ASSERT_TRUE(nextStep(*nap));
    } else {
      startLoop();
    }
    if (row.reason) {
      nap = 15s;
      ASSERT_TRUE(napsFor(15s));
      EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::paused, row.reason));
      EXPECT_EQ(server.requestsTo("POST", "/api/prerender/next").size(), asked);
    } else {
      nap = 45s;
      ASSERT_TRUE(napsFor(45s));
      EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::idle));
      EXPECT_EQ(server.requestsTo("POST", "/api/prerender/next").size(), asked + 1);
    }
  }
  // Logged once per change of reason: battery, heat, battery, heat, memory.
  EXPECT_EQ(countLogged("Seitenvideos: Pause (Akkubetrieb)"), 2);
  EXPECT_EQ(countLogged("Seitenvideos: Pause (Rechner ist zu warm)"), 2);
  EXPECT_EQ(countLogged("Seitenvideos: Pause (Arbeitsspeicher knapp)"), 1);

  // The same reason again logs nothing more.
  ASSERT_TRUE(nextStep(15s));
  ASSERT_TRUE(napsFor(15s));
  EXPECT_EQ(countLogged("Seitenvideos: Pause (Arbeitsspeicher knapp)"), 1);
}

TEST_F(PageVideoServiceTest, PauseAndSignOutLeaveThePhaseOfRunningJobs) {
  fake->gate = std::make_shared<async::Event>();
  offer();
  startLoop();
  ASSERT_TRUE(running());
  ASSERT_EQ(service->activeCount.get(), 1);
  const Phase rendering = service->phase.get();
  EXPECT_EQ(rendering, Phase::rendering(0, 1080));

  load.thermal = core::ThermalState::critical;
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(napsFor(15s));
  api.token.reset();
  ASSERT_TRUE(nextStep(15s));
  ASSERT_TRUE(napsFor(45s));
  EXPECT_EQ(service->phase.get(), rendering);
  EXPECT_EQ(countLogged("Seitenvideos: Pause"), 0);
  // The loop does not stop the job.
  EXPECT_FALSE(service->runs().at(kKey)->stop->cancelled());

  // Signed out without runs (the loop wakes when the run ends): paused, no log line, the next
  // step in 45 s.
  ASSERT_TRUE(napsFor(45s));
  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  ASSERT_TRUE(until([&] { return service->phase->kind == Phase::Kind::paused; }));
  EXPECT_TRUE(napsFor(45s));
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::paused, "Nicht angemeldet"));
  EXPECT_EQ(countLogged("Seitenvideos: Pause"), 0);
}

TEST_F(PageVideoServiceTest, PhaseFromTheRuns) {
  using Run = PageVideoService::Run;
  auto run = [&](int w, int h, int percent, bool uploading, async::Duration after) {
    auto r = std::make_shared<Run>();
    r->job.width = w;
    r->job.height = h;
    r->percent = percent;
    r->uploading = uploading;
    r->started = clock.now() + after;
    return r;
  };
  const auto older = run(1280, 720, 40, false, 0s);
  const auto newer = run(1920, 1080, 70, false, 1s);
  const auto olderUp = run(1280, 720, 40, true, 0s);
  const auto newerUp = run(1920, 1080, 70, true, 1s);
  const Phase idle = Phase::of(Phase::Kind::idle);
  const Phase paused = Phase::of(Phase::Kind::paused, "Akkubetrieb");
  struct Row {
    std::vector<const Run*> runs;
    Phase current;
    std::optional<Phase> expected;
  };
  const Row rows[] = {
      // The earliest run that is not uploading shows its progress.
      {{newer.get(), older.get()}, idle, Phase::rendering(40, 720)},
      {{olderUp.get(), newer.get()}, idle, Phase::rendering(70, 1080)},
      {{olderUp.get(), newerUp.get()},
       Phase::rendering(70, 1080),
       Phase::of(Phase::Kind::uploading)},
      // When the last run has gone, rendering or uploading turns idle; a pause stays.
      {{}, Phase::rendering(70, 1080), idle},
      {{}, Phase::of(Phase::Kind::uploading), idle},
      {{}, paused, std::nullopt},
      {{}, idle, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PageVideoService::phaseOf(row.runs, row.current), row.expected)
        << row.runs.size() << " " << row.current.reason;
  }

  // The loop's runs: rendering while one runs, idle once it ended.
  fake->gate = std::make_shared<async::Event>();
  offer({{"width", 1280}, {"height", 720}});
  startLoop();
  ASSERT_TRUE(running());
  EXPECT_EQ(service->phase.get(), Phase::rendering(0, 720));
  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::idle));
}

TEST_F(PageVideoServiceTest, StopCancelsEveryRenderAndDestroyingTheServiceEndsItsTasks) {
  fake->gate = std::make_shared<async::Event>();
  offer({}, true);
  startLoop();
  ASSERT_TRUE(running());
  // A job under a key that is being worked on is refused without a run or a server call.
  offer({{"key", kExtra1}, {"extra", extras({kKey})}}, true);
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(napsFor(2s));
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
  fake->gate = std::make_shared<async::Event>();
  offer({{"key", kExtra2}});
  startLoop();
  ASSERT_TRUE(running(kExtra2));
  std::weak_ptr<PageVideoService::Run> weakRun = service->runs().at(kExtra2);
  service.reset();
  EXPECT_TRUE(weakRun.expired());
  fake->gate->set();
  testsupport::runLoopUntil([] { return false; }, 50ms);
}

TEST_F(PageVideoServiceTest, IntakeRefusesWithoutHarm) {
  // A job the client marked invalid: no run, the warn line with the client's reason, and the
  // same reason to the server.
  auto bad = job({{"fps", 100000}});
  ASSERT_FALSE(bad.invalid.empty());
  offer({{"fps", 100000}});
  startLoop();
  ASSERT_TRUE(napsFor(2s));
  EXPECT_EQ(service->activeCount.get(), 0);
  EXPECT_EQ(fake->calls, 0);
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) + ": nicht gelungen (" + bad.invalid +
                     ") – der Server übernimmt"));
  ASSERT_TRUE(until([&] { return jobCalls().size() == 1; }));
  EXPECT_EQ(jobCalls()[0], "POST /api/prerender/" + std::string(kKey) + "/fail " + bad.invalid);

  // Extras that repeat a key or the job's own key are dropped before the run starts.
  fake->gate = std::make_shared<async::Event>();
  offer({{"extra", extras({kExtra1, kKey, kExtra1, kExtra2})}}, true);
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(running());
  auto run = service->runs().at(kKey);
  EXPECT_EQ(run->keys(), (std::vector<std::string>{kKey, kExtra1, kExtra2}));
  // A second job with an extra key of the running one is refused.
  offer({{"key", kExtra3}, {"extra", extras({kExtra2})}}, true);
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(napsFor(2s));
  EXPECT_EQ(service->activeCount.get(), 1);
  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  EXPECT_EQ(fake->calls, 1);
  EXPECT_EQ(fake->lastJob.extra.size(), 2u);
}

}  // namespace
}  // namespace pagevideotest
