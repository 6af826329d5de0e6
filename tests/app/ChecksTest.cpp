// The system check run against the fake server, its probe of the player host, and the fixes.

#include <set>

#include "app/AppFixture.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using diagnostics::Check;
using testsupport::AppFixture;
using testsupport::assignmentFor;
using testsupport::display;
using testsupport::Started;

// Fixture for the system check. It replaces three hooks of the app's environment with ones backed
// by installedApps and openedApps, so a test decides which applications exist and sees which were
// launched.
class Checks : public AppFixture {
 protected:
  Checks() {
    // The hooks capture the fixture, not copies of the containers: a test may fill installedApps
    // or clear openedApps after the app has been started and the running state sees it.
    env.hasApplication = [this](const std::string& id) { return installedApps.contains(id); };
    env.openApplication = [this](const std::string& id) { openedApps.push_back(id); };
    env.autoLoginUser = [] { return std::optional<std::string>("kiosk"); };
  }

  app::AppState& begin() {
    auto& s = started();
    return s;
  }

  // Drives started runs to their end: the loop answers the requests, the clock passes the
  // one-second pause between the two load samples.
  void finish(const std::vector<Started<void>*>& runs) {
    auto done = [&] {
      return std::all_of(runs.begin(), runs.end(), [](auto* r) { return r->done(); });
    };
    // The clock moves just while a run is still open. Twenty rounds bound the loop, so a run that
    // hangs fails the assertion below instead of blocking the test.
    for (int step = 0; step < 20 && !done(); ++step) {
      quiet();
      if (!done()) clock.advance(1s);
    }
    // ASSERT leaves this helper, not the calling test: on failure the get() calls are skipped and
    // the test body goes on.
    ASSERT_TRUE(done());
    for (auto* r : runs) r->get();
  }

  // Suits addresses that answer or refuse by themselves, since the clock is not advanced here. The
  // time-out case below therefore starts its probe by hand.
  diagnostics::Reachability probe(const std::string& address) {
    Started<diagnostics::Reachability> p(app::probeReachability(address));
    EXPECT_TRUE(p.runUntilDone(10s));
    return p.get();
  }

  // Folded into every environment the fixture makes.
  struct Extra {
    std::function<bool(const std::string&)> hasApplication;
    std::function<void(const std::string&)> openApplication;
    std::function<std::optional<std::string>()> autoLoginUser;
  } env;
  std::set<std::string> installedApps;
  std::vector<std::string> openedApps;

  app::AppState& started() {
    // The new state is constructed before the assignment destroys the old one, so two states
    // briefly coexist when a test starts the app again, as the loop in Fixes does.
    state = std::make_unique<app::AppState>(withExtras(environment()));
    state->start();
    // Waits for the keyring and for the session to leave "unknown", so a check does not begin in
    // the middle of the start. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_TRUE(testsupport::runLoopUntil(
        [this] {
          return state->keyringRead() &&
                 state->session().auth.get() != app::AppState::Auth::unknown;
        },
        5s));
    settle();
    return *state;
  }

  app::AppEnvironment withExtras(app::AppEnvironment e) {
    // The function objects are copied. Replacing a hook in env later has no effect on a state that
    // is already running, while changes to the containers behind it do.
    e.hasApplication = env.hasApplication;
    e.openApplication = env.openApplication;
    e.autoLoginUser = env.autoLoginUser;
    return e;
  }
};

TEST_F(Checks, TheProbeOfThePlayerHost) {
  // Any answer is not enough to be reachable: 404 counts as reachable, 503 does not. Both carry
  // their code in the message, so a filled message alone is no sign of failure.
  server.script("HEAD", "/missing", testsupport::ScriptedReply::empty(404));
  server.script("HEAD", "/busy", testsupport::ScriptedReply::empty(503));
  auto missing = probe(server.base() + "/missing");
  EXPECT_TRUE(missing.reachable);
  EXPECT_EQ(missing.message, "Fehlercode 404");
  auto busy = probe(server.base() + "/busy");
  EXPECT_FALSE(busy.reachable);
  EXPECT_EQ(busy.message, "Fehlercode 503");

  std::string closed;
  {
    // The inner scope ends the server while its address lives on in `closed`, which leaves an
    // address where nothing listens any more.
    testsupport::FakeServer gone;
    closed = gone.base();
  }
  auto refused = probe(closed + "/");
  EXPECT_FALSE(refused.reachable);
  EXPECT_EQ(refused.ms, 0);
  EXPECT_FALSE(refused.message.empty());

  // No answer within 10 s of the clock: a time-out.
  server.script("HEAD", "/slow", {.status = 200, .delay = 60s});
  // Started directly instead of through probe(), because the clock has to be moved while the
  // request is open.
  Started<diagnostics::Reachability> slow(app::probeReachability(server.base() + "/slow"));
  // The request must have reached the server before the clock moves; otherwise the advanced
  // seconds might pass before the probe has begun to wait.
  ASSERT_TRUE(
      testsupport::runLoopUntil([&] { return !server.requestsTo("HEAD", "/slow").empty(); }, 5s));
  // 9 s stays below the limit of 10 s, and the further 2 s make 11 s. That is far from the
  // scripted delay of 60 s, so the end can come from the time-out but not from the answer.
  clock.advance(9s);
  settle(20ms);
  EXPECT_FALSE(slow.done());
  clock.advance(2s);
  ASSERT_TRUE(slow.runUntilDone(5s));
  auto timedOut = slow.get();
  EXPECT_FALSE(timedOut.reachable);
  EXPECT_EQ(timedOut.ms, 0);
  EXPECT_EQ(timedOut.message, "Zeitüberschreitung");
}

TEST_F(Checks, ARunPublishesItsRowsOnce) {
  auto left = display("A", "Links", 0, 0);
  present = {left};
  core::AppConfig config;
  config.assignments = {assignmentFor(left, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  storePIN("4711");
  hardware->thunderboltDevices = {"CalDigit TS4 Dock"};
  auto& s = begin();
  // The two replies must lead to different rows: 404 leaves "play" ok, 503 turns "api" into a
  // failure.
  server.script("HEAD", "/", testsupport::ScriptedReply::empty(404));
  server.script("GET", "/api/health", testsupport::ScriptedReply::empty(503));
  std::vector<bool> checking;
  // Subscribed after the start, and the list expected below begins with true: subscribing does not
  // report the current value.
  auto sub = s.checks().checking.subscribe([&](bool on) { checking.push_back(on); });
  int published = 0;
  auto counted = s.checks().rows.subscribe([&](const auto&) { ++published; });

  Started<void> run(s.checks().run());
  // Already set before finish() turns the loop or moves the clock, so a view can show the check as
  // running at once.
  EXPECT_TRUE(s.checks().checking.get());
  finish({&run});
  EXPECT_EQ(checking, (std::vector<bool>{true, false}));
  EXPECT_EQ(published, 1);
  EXPECT_TRUE(s.checks().lastCheck.get());
  ASSERT_TRUE(s.displays().load.get());

  std::map<std::string, Check> rows;
  // Indexed by id because the order of the rows is not under test. Looking up a missing id with []
  // would insert an empty row, hence contains() where just the presence matters.
  for (const auto& r : s.checks().rows.get()) rows[r.id] = r;
  EXPECT_EQ(rows["play"].status, Check::Status::ok);  // 404 is an answer
  EXPECT_EQ(rows["api"].status, Check::Status::fail);
  EXPECT_EQ(rows["pin"].status, Check::Status::ok);
  EXPECT_EQ(rows["login"].detail,
            "Der Benutzer „kiosk“ wird beim Einschalten automatisch angemeldet.");
  EXPECT_EQ(rows["docks"].detail, "CalDigit TS4 Dock.");
  // Row ids are built from a prefix and a key: "d-" with the display key "A", "p-" with the
  // assignment's id "dev-1".
  EXPECT_TRUE(rows.contains("d-A"));
  EXPECT_TRUE(rows.contains("p-dev-1"));
  // The expected numbers come from the published rows themselves, so adding a check does not break
  // this test, while a log line that disagrees with the rows does.
  auto problems = diagnostics::problemRows(s.checks().rows.get()).size();
  EXPECT_EQ(logged("Systemprüfung abgeschlossen: " + std::to_string(s.checks().rows->size()) +
                   " Prüfpunkte, davon " + std::to_string(problems) + " mit Hinweisen"),
            1);
  // The login item's state as the run read it.
  EXPECT_FALSE(s.autostartOn.get());
}

TEST_F(Checks, OnlyTheNewestOfOverlappingRunsPublishes) {
  auto& s = begin();
  std::vector<bool> checking;
  auto sub = s.checks().checking.subscribe([&](bool on) { checking.push_back(on); });
  int published = 0;
  auto counted = s.checks().rows.subscribe([&](const auto&) { ++published; });

  Started<void> older(s.checks().run());
  Started<void> newer(s.checks().run());
  finish({&older, &newer});
  EXPECT_EQ(published, 1);
  EXPECT_EQ(logged("Systemprüfung abgeschlossen"), 1);
  // Two starts give two notifications of true, although the value did not change. The older run
  // ends silently; a false from it would announce the end while the newer one still works.
  EXPECT_EQ(checking, (std::vector<bool>{true, true, false}));

  // A run that is cancelled publishes nothing and is no longer under way.
  Started<void> left(s.checks().run());
  // The clock stands still, so the pause between the load samples keeps this run from finishing
  // before reset() cancels it.
  quiet();
  left.reset();
  EXPECT_FALSE(s.checks().checking.get());
  EXPECT_EQ(published, 1);
}

TEST_F(Checks, Fixes) {
  // One fix and what is expected of it: the page shown afterwards, the addresses and applications
  // opened, and whether a new check is under way.
  struct Row {
    const char* name;
    Check::Fix fix;
    AppState::Route route;
    std::vector<std::string> opened;
    std::vector<std::string> apps;
    bool newRun;
  };
  const auto displays = AppState::Route::displays;
  const auto settings = AppState::Route::settings;
  // OpenURL has three outcomes here: a web address goes to the browser hook, a desktop id launches
  // an application, and a javascript: address opens nothing. Sign-in and PIN are the rows that
  // lead to the settings page.
  const std::vector<Row> rows = {
      {"reload of a screen without window", Check::Reload{"weg"}, displays, {}, {}, false},
      {"start", Check::Start{"dev-1"}, displays, {}, {}, true},
      {"page videos", Check::UseVideo{"dev-1"}, displays, {}, {}, true},
      {"a web page",
       Check::OpenURL{"https://www.synaptics.com/x", "Laden"},
       displays,
       {"https://www.synaptics.com/x"},
       {},
       false},
      {"a settings panel",
       Check::OpenURL{"gnome-display-panel.desktop", "Öffnen"},
       displays,
       {},
       {"gnome-display-panel.desktop"},
       false},
      {"no address", Check::OpenURL{"javascript:alert(1)", "Öffnen"}, displays, {}, {}, false},
      {"select a display", Check::SelectDisplay{"B"}, displays, {}, {}, false},
      {"sign in", Check::SignIn{}, settings, {}, {}, false},
      {"set the PIN", Check::SetPIN{}, settings, {}, {}, false},
      {"autostart", Check::EnableAutostart{}, displays, {}, {}, true},
      {"login items",
       Check::OpenLoginItems{},
       displays,
       {},
       {"gnome-session-properties.desktop"},
       false},
  };
  auto a = display("A", "Links", 0, 0);
  auto b = display("B", "Rechts", 1920, 0);
  present = {a, b};
  core::AppConfig config;
  config.assignments = {assignmentFor(a, "dev-1", "EING4NG", "Eingang")};
  // Disabled at first, so that Start has something to change; the last expectation of this test
  // looks at this flag.
  config.assignments[0].enabled = false;
  // Saved once, ahead of the loop: later rows start from the file as the earlier ones left it.
  saveConfig(config);
  installedApps = {"gnome-display-panel.desktop", "gnome-session-properties.desktop"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // These recorders belong to the fixture and outlive each state, so they are emptied per row.
    // Autostart is reset before begin(), because the app reads it while starting.
    opened.clear();
    openedApps.clear();
    autostart = false;
    auto& s = begin();
    s.checks().applyFix(row.fix);
    async::drainMainLoop();
    // A fix that writes a file first (the autostart entry, on a worker) starts its new run
    // once the write is done.
    if (row.newRun) testsupport::runLoopUntil([&] { return s.checks().checking.get(); });
    EXPECT_EQ(s.route.get(), row.route);
    EXPECT_EQ(opened, row.opened);
    EXPECT_EQ(openedApps, row.apps);
    // The clock is not advanced after the fix, so a new run cannot get past its pause and is still
    // visible as running. The next begin() discards it with its state.
    EXPECT_EQ(s.checks().checking.get(), row.newRun);
  }
  // What the fixes changed.
  auto& s = *state;
  s.checks().applyFix(Check::EnableAutostart{});
  EXPECT_TRUE(testsupport::runLoopUntil([&] { return s.autostartOn.get(); }));
  EXPECT_TRUE(autostart);
  // "B" is the right-hand display; the leftmost one, "A", is selected by default, so the
  // expectation cannot hold by chance.
  s.checks().applyFix(Check::SelectDisplay{"B"});
  EXPECT_EQ(s.displays().selectedDisplayKey.get(), "B");
  s.checks().applyFix(Check::UseVideo{"dev-1"});
  s.checks().applyFix(Check::Start{"dev-1"});
  EXPECT_EQ(s.config->assignments[0].playback, "video");
  EXPECT_TRUE(s.config->assignments[0].enabled);
}

TEST_F(Checks, ReloadingAPlayerThatRuns) {
  auto a = display("A", "Links", 0, 0);
  present = {a};
  core::AppConfig config;
  config.assignments = {assignmentFor(a, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  auto& s = begin();
  // Players open one per interval, so the loop alternates between letting the app work and moving
  // the clock. Ten rounds are the limit; the assertion below reports a player that did not open.
  for (int i = 0; i < 10 && s.players().windows().empty(); ++i) {
    settle(20ms);
    clock.advance(playback::PlayerManager::kOpenInterval);
  }
  ASSERT_EQ(s.players().windows().size(), 1u);
  // Counterpart to the first row of Fixes, where the id has no window: here the reload reaches a
  // player, is logged once and starts no new check.
  s.checks().applyFix(Check::Reload{"dev-1"});
  EXPECT_EQ(logged("Wiedergabe neu laden (manuell)"), 1);
  EXPECT_FALSE(s.checks().checking.get());
}

}  // namespace
