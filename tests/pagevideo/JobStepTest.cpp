// The job step: when the server is asked, what the request carries and what the reply means.

#include "ServiceFixture.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;
using testsupport::runTask;
using testsupport::ScriptedReply;
using testsupport::Started;

class JobStepTest : public ServiceFixture {
 protected:
  Json lastAsk() const { return server.requestsTo("POST", "/api/prerender/next").back().json(); }
  std::size_t asks() const { return server.requestsTo("POST", "/api/prerender/next").size(); }
  void TearDown() override {
    if (fake->gate) fake->gate->set();
    runsEnded();
  }
};

TEST_F(JobStepTest, CoolDownAndTheSecondsUntilTheNextStep) {
  service->start();
  // No runs, a player open, the machine warm: the rest of 20 s after the last run's end is
  // asked for urgently; an empty reply lets the next step ask at once.
  players = 1;
  load.thermal = core::ThermalState::fair;
  service->lastEnd = clock.now() - 7500ms;
  EXPECT_EQ(runTask(service->step(load), 20s), 45);
  EXPECT_EQ(lastAsk()["wait"], 12);
  EXPECT_EQ(lastAsk()["urgent"], true);
  EXPECT_FALSE(service->nextAsk);

  service->lastEnd = clock.now() - 19500ms;
  EXPECT_EQ(runTask(service->step(load), 20s), 45);
  EXPECT_EQ(lastAsk()["wait"], 25);
  EXPECT_EQ(lastAsk()["urgent"], false);
  EXPECT_EQ(service->nextAsk, clock.now() + 45s);
  EXPECT_EQ(lastAsk()["max_short"], 2160);
  EXPECT_EQ(lastAsk()["helper"], videos.helperID());
  EXPECT_EQ(lastAsk()["busy"], Json::array());
  EXPECT_EQ(lastAsk()["slots"], 1);  // warm: rated for one film page

  // Before the next ask: no request, the seconds until it (at least 1).
  const auto count = asks();
  EXPECT_EQ(runTask(service->step(load), 20s), 45);
  clock.advance(44500ms);
  EXPECT_EQ(runTask(service->step(load), 20s), 1);
  EXPECT_EQ(asks(), count);

  // Without players never a cool-down, whatever the heat.
  players = 0;
  service->nextAsk.reset();
  service->lastEnd = clock.now() - 1s;
  runTask(service->step(load), 20s);
  EXPECT_EQ(lastAsk()["urgent"], false);
}

TEST_F(JobStepTest, AnEmptyReplyAfterTenSecondsAsksAgainSoon) {
  // The service's own loop stays off: the ten seconds below end its start delay, and its
  // first step would ask too, short, and could be answered after this one on a busy machine.
  server.account().maxPollHold = 500ms;
  Started<double> step(service->step(load));
  ASSERT_TRUE(until([&] { return server.heldPolls() == 1; }));
  clock.advance(10s);
  ASSERT_TRUE(step.runUntilDone(20s));
  EXPECT_EQ(step.get(), 45);
  EXPECT_EQ(service->nextAsk, clock.now() + 1s);
}

// A poll answered one byte at a time never falls silent long enough for the idle time-out;
// it still ends once it has taken its wait and the margin, and the next ask waits as after
// any failed request.
TEST_F(JobStepTest, ATricklingPollEndsAfterItsWaitAndMargin) {
  server.scriptTrickle("POST", "/api/prerender/next", 20ms, 1000000);
  Started<double> step(service->step(load));
  ASSERT_TRUE(until([&] { return server.trickledBytes() > 0; }));
  async::Duration waited{};
  while (!step.done() && waited < 60s) {
    const auto before = server.trickledBytes();
    clock.advance(5s);
    waited += 5s;
    // Another byte in the same (virtual) moment keeps the idle time-out from ending it.
    until([&] { return step.done() || server.trickledBytes() > before; });
  }
  ASSERT_TRUE(step.runUntilDone(20s));
  // Wait 25 s plus 15 s (a byte already on its way may take one more step to notice).
  EXPECT_GE(waited, 40s);
  EXPECT_LE(waited, 45s);
  EXPECT_EQ(step.get(), 45);
  EXPECT_EQ(service->phase.get(), Phase::of(Phase::Kind::paused, "Keine Verbindung"));
  EXPECT_EQ(service->nextAsk, clock.now() + 45s);
}

TEST_F(JobStepTest, FailedRequestsSetThePhaseOnlyWithoutRuns) {
  struct Row {
    std::function<void()> script;
    Phase expected;
  };
  const std::string next = "/api/prerender/next";
  const Row rows[] = {
      {[&] {
         server.script("POST", next, ScriptedReply::json(401, {{"error", "invalid_token"}}));
       },
       Phase::of(Phase::Kind::paused, "Nicht angemeldet")},
      {[&] {
         server.script("POST", next, ScriptedReply::json(401, {{"error", "missing_token"}}));
       },
       Phase::of(Phase::Kind::paused, "Nicht angemeldet")},
      {[&] {
         server.script("POST", next, ScriptedReply::json(401, {{"error", "expired"}}));
       },
       Phase::of(Phase::Kind::idle)},
      {[&] { server.scriptRaw("POST", next, testsupport::rawreply::cutShort(200, "{}", 1)); },
       Phase::of(Phase::Kind::paused, "Keine Verbindung")},
      {[&] {
         server.script("POST", next, ScriptedReply::json(200, {{"job", {{"key", 5}}}}));
       },
       Phase::of(Phase::Kind::idle)},
      // A key that could name a path: refused like an unreadable job, named once however often
      // the server offers it.
      {[&] {
         server.addPrerenderJob(jobReply({{"key", "../../.config/autostart/x"}}));
       },
       Phase::of(Phase::Kind::idle)},
      {[&] {
         server.addPrerenderJob(jobReply({{"key", "../../.config/autostart/x"}}));
       },
       Phase::of(Phase::Kind::idle)},
  };
  service->start();
  for (const auto& row : rows) {
    service->phase.set(Phase::of(Phase::Kind::off));
    service->nextAsk.reset();
    row.script();
    EXPECT_EQ(runTask(service->step(load), 20s), 45);
    EXPECT_EQ(service->phase.get(), row.expected) << row.expected.reason;
    EXPECT_EQ(service->nextAsk, clock.now() + 45s);
  }
  // The start line and the refused key.
  EXPECT_EQ(countLogged("Seitenvideos:"), 2);
  EXPECT_EQ(
      countLogged("Seitenvideos: Auftrag mit ungültigem Schlüssel „../../.config/autostart/x“ "
                  "übergangen"),
      1);

  // With a run the phase is left alone.
  fake->gate = std::make_shared<async::Event>();
  service->startRun(job(), load);
  const Phase rendering = service->phase.get();
  service->serverParallel = true;
  service->lastOver = 0;
  service->nextAsk.reset();
  load.cores = 6;
  rows[0].script();
  EXPECT_EQ(runTask(service->step(load), 20s), 3);
  EXPECT_EQ(service->phase.get(), rendering);
}

TEST_F(JobStepTest, ASecondJobWhileOneRuns) {
  service->start();
  // The server allows one job at a time: the running job holds the next without a message.
  server.addPrerenderJob(jobReply({{"extra", extras({kExtra1, kExtra2})}}));
  fake->gate = std::make_shared<async::Event>();
  EXPECT_EQ(runTask(service->step(load), 20s), 2);
  EXPECT_EQ(service->activeCount.get(), 1);
  EXPECT_EQ(lastAsk()["slots"], 2);
  const auto count = asks();
  EXPECT_EQ(runTask(service->step(load), 20s), 3);
  EXPECT_EQ(asks(), count);
  EXPECT_EQ(service->lastHold, "");

  // The server allows several: the second request carries the running keys, without a wait.
  service->serverParallel = true;
  EXPECT_EQ(runTask(service->step(load), 20s), 3);
  EXPECT_EQ(lastAsk()["busy"], Json::array({kKey, kExtra1, kExtra2}));
  EXPECT_EQ(lastAsk()["wait"], 0);
  EXPECT_EQ(lastAsk()["urgent"], false);
  EXPECT_EQ(service->nextAsk, clock.now() + 15s);
  EXPECT_EQ(runTask(service->step(load), 20s), 3);
  EXPECT_EQ(asks(), count + 1);

  // A hold reason is logged once per change.
  load.cpuPercent = 90;
  runTask(service->step(load), 20s);
  runTask(service->step(load), 20s);
  EXPECT_EQ(countLogged("Seitenvideos: nächster Auftrag wartet (Prozessor zu 90 % belegt)"), 1);

  // The parallel flag of a reply is logged when it changes.
  load.cpuPercent = 10;
  service->nextAsk.reset();
  server.addPrerenderJob(jobReply({{"key", kExtra3}}, false));
  EXPECT_EQ(runTask(service->step(load), 20s), 2);
  EXPECT_EQ(service->activeCount.get(), 2);
  EXPECT_FALSE(service->serverParallel);
  EXPECT_EQ(countLogged("Seitenvideos: Server gibt nur einen Auftrag zur Zeit"), 1);
  EXPECT_EQ(countLogged("Seitenvideos: Server lässt"), 0);

  // The end of a run lets the next step ask at once.
  service->nextAsk = clock.now() + 1h;
  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  EXPECT_FALSE(service->nextAsk);
  EXPECT_EQ(service->lastEnd, clock.now());
}

}  // namespace
}  // namespace pagevideotest
