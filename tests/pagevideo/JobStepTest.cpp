// The job step: when the server is asked, what the request carries and what the reply means.
// The rules for when to ask are tables in JobPacingTest.cpp; these tests drive the loop.

#include "ServiceFixture.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedReply;

class JobStepTest : public ServiceFixture {
 protected:
  void TearDown() override {
    if (fake->gate) fake->gate->set();
    runsEnded();
  }
};

TEST_F(JobStepTest, CoolDownAndTheSecondsUntilTheNextStep) {
  // No runs, a player open, the machine warm: the first request waits the long poll; a job
  // comes and ends.
  players = 1;
  load.thermal = core::ThermalState::fair;
  offer();
  startLoop();
  ASSERT_TRUE(until([&] { return fake->calls == 1; }));
  EXPECT_EQ(ask(0)["wait"], 25);
  EXPECT_EQ(ask(0)["urgent"], false);
  EXPECT_EQ(ask(0)["max_short"], 2160);
  EXPECT_EQ(ask(0)["helper"], videos.helperID());
  EXPECT_EQ(ask(0)["busy"], Json::array());
  EXPECT_EQ(ask(0)["slots"], 1);  // warm: rated for one film page

  // The end of the run lets the loop ask at once, for the rest of the 20 s cool-down and
  // urgently; the empty reply lets the next step ask at once, 45 s later.
  ASSERT_TRUE(until([&] { return asks() == 2; }));
  ASSERT_TRUE(napsFor(45s));
  EXPECT_EQ(ask(1)["wait"], 20);
  EXPECT_EQ(ask(1)["urgent"], true);
  ASSERT_TRUE(nextStep(45s));
  ASSERT_TRUE(until([&] { return asks() == 3; }));
  EXPECT_EQ(ask(2)["wait"], 25);
  EXPECT_EQ(ask(2)["urgent"], false);

  // Before the next ask (45 s after an empty reply): no request.
  ASSERT_TRUE(napsFor(45s));
  clock.advance(44999ms);
  testsupport::runLoopUntil([] { return false; }, 20ms);
  EXPECT_EQ(asks(), 3u);
  clock.advance(1ms);
  EXPECT_TRUE(until([&] { return asks() == 4; }));
}

TEST_F(JobStepTest, AnEmptyReplyAfterTenSecondsAsksAgainSoon) {
  server.account().maxPollHold = 500ms;
  startLoop();
  ASSERT_TRUE(until([&] { return server.heldPolls() == 1; }));
  clock.advance(10s);
  ASSERT_TRUE(napsFor(45s));
  // The next ask is due in a second: a loop started again asks at its first step.
  service->stop();
  server.account().maxPollHold = 0ms;
  startLoop();
  EXPECT_TRUE(until([&] { return asks() == 2; }));
}

// A poll answered one byte at a time never falls silent long enough for the idle time-out;
// it still ends once it has taken its wait and the margin, and the next ask waits as after
// any failed request.
TEST_F(JobStepTest, ATricklingPollEndsAfterItsWaitAndMargin) {
  server.scriptTrickle("POST", "/api/prerender/next", 20ms, 1000000);
  startLoop();
  const Phase offline = Phase::of(Phase::Kind::paused, "Keine Verbindung");
  auto ended = [&] { return service->phase.get() == offline; };
  ASSERT_TRUE(until([&] { return server.trickledBytes() > 0; }));
  async::Duration waited{};
  while (!ended() && waited < 60s) {
    const auto before = server.trickledBytes();
    clock.advance(5s);
    waited += 5s;
    // Another byte in the same (virtual) moment keeps the idle time-out from ending it.
    until([&] { return ended() || server.trickledBytes() > before; });
  }
  ASSERT_TRUE(until(ended));
  // Wait 25 s plus 15 s (a byte already on its way may take one more step to notice).
  EXPECT_GE(waited, 40s);
  EXPECT_LE(waited, 45s);
  EXPECT_TRUE(napsFor(45s));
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
  bool first = true;
  for (const auto& row : rows) {
    service->phase.set(Phase::of(Phase::Kind::off));
    row.script();
    if (first) {
      startLoop();
    } else {
      clock.advance(45s);
    }
    first = false;
    // The next ask 45 s later.
    ASSERT_TRUE(napsFor(45s)) << row.expected.reason;
    EXPECT_EQ(service->phase.get(), row.expected) << row.expected.reason;
  }
  // The start line and the refused key.
  EXPECT_EQ(countLogged("Seitenvideos:"), 2);
  EXPECT_EQ(
      countLogged("Seitenvideos: Auftrag mit ungültigem Schlüssel „../../.config/autostart/x“ "
                  "übergangen"),
      1);

  // With a run the phase is left alone.
  fake->gate = std::make_shared<async::Event>();
  load.cores = 6;
  offer({}, true);
  clock.advance(45s);
  ASSERT_TRUE(running());
  const Phase rendering = service->phase.get();
  rows[0].script();
  const auto asked = asks();
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(until([&] { return asks() == asked + 1; }));
  EXPECT_TRUE(napsFor(3s));
  EXPECT_EQ(service->phase.get(), rendering);
}

TEST_F(JobStepTest, ASecondJobWhileOneRuns) {
  // The server allows one job at a time: the running job holds the next without a message.
  const std::string other = "0123456789abcdef-00000002";
  fake->gate = std::make_shared<async::Event>();
  offer({{"key", other}});
  startLoop();
  ASSERT_TRUE(running(other));
  EXPECT_EQ(service->activeCount.get(), 1);
  EXPECT_EQ(lastAsk()["slots"], 2);
  const auto count = asks();
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(asks(), count);
  EXPECT_EQ(countLogged("Seitenvideos: nächster Auftrag wartet"), 0);

  // Its end lets the loop ask at once. The server allows several now: the second request
  // carries the running keys, without a wait.
  auto first = std::exchange(fake->gate, std::make_shared<async::Event>());
  offer({{"extra", extras({kExtra1, kExtra2})}}, true);
  first->set();
  ASSERT_TRUE(napsFor(2s));
  EXPECT_EQ(asks(), count + 1);
  ASSERT_TRUE(running());
  EXPECT_EQ(countLogged("Seitenvideos: Server lässt mehrere Aufträge zugleich zu"), 1);
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(until([&] { return asks() == count + 2; }));
  EXPECT_EQ(lastAsk()["busy"], Json::array({kKey, kExtra1, kExtra2}));
  EXPECT_EQ(lastAsk()["wait"], 0);
  EXPECT_EQ(lastAsk()["urgent"], false);
  // The empty reply lets the next ask wait 15 s.
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(asks(), count + 2);

  // A hold reason is logged once per change.
  load.cpuPercent = 90;
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(napsFor(3s));
  EXPECT_EQ(countLogged("Seitenvideos: nächster Auftrag wartet (Prozessor zu 90 % belegt)"), 1);

  // 15 s after the empty reply: the parallel flag of a reply is logged when it changes.
  load.cpuPercent = 10;
  offer({{"key", kExtra3}}, false);
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(napsFor(3s));
  ASSERT_TRUE(nextStep(3s));
  ASSERT_TRUE(running(kExtra3));
  EXPECT_EQ(service->activeCount.get(), 2);
  EXPECT_EQ(countLogged("Seitenvideos: Server gibt nur einen Auftrag zur Zeit"), 1);
  EXPECT_EQ(countLogged("Seitenvideos: Server lässt"), 1);

  // The end of the runs lets the loop ask at once.
  ASSERT_TRUE(napsFor(2s));
  fake->gate->set();
  ASSERT_TRUE(runsEnded());
  EXPECT_TRUE(until([&] { return asks() == count + 4; }));
}

}  // namespace
}  // namespace pagevideotest
