// The player manager against fake windows and a manual clock: diffing the targets, the opening
// cadence, staggered reloads, the liveness probe, network changes and keeping awake.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "core/Keychain.h"
#include "platform/MemorySecretStore.h"
#include "playback/FakePlayers.h"
#include "playback/PlayerManager.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using playback::PlayerManager;
using playback::PlayerScreen;
using Phase = playback::PlayerStatus::Phase;
using testsupport::logCount;

// Drives a real player manager through lists of targets and checks what it does to fake windows.
// Each test hands its targets to apply, which passes them to the manager and drains the main loop;
// advance then moves the manual clock so that queued openings, reloads and probes fall due.
// Results are read from the manager's windows and status, from the fakes in world and from the
// log. The fake pages do not progress by themselves: a test has to call finish, fail or end on a
// surface, or answer an evaluation.
PlayerManager::Target target(const std::string& id, const std::string& code,
                             const std::string& display, const std::string& query = "") {
  core::Assignment a;
  a.displayKey = display;
  a.deviceID = id;
  a.deviceCode = code;
  a.name = "Bildschirm " + code;
  return {a, "https://play.quorvel.test/screen/" + code + query};
}

// The displays stand side by side, each x being the sum of the widths to its left: 0, then 1920,
// then 1920 + 1920 = 3840. A target whose display key is not in this map has no display to open
// on.
std::map<std::string, PlayerScreen> screens() {
  return {{"links", {"Links", {0, 0, 1920, 1080}, 1, {}}},
          {"mitte", {"Mitte", {1920, 0, 1920, 1080}, 1, {}}},
          {"rechts", {"Rechts", {3840, 0, 1280, 1024}, 1, {}}}};
}

// Holds the manager together with what it borrows. The environment built in SetUp points at the
// keychain and its callbacks capture the fixture, so these members must outlive the manager.
class PlayerManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    playback::PlayerManagerEnvironment env;
    env.player = world.environment(log);
    env.keychain = &keychain;
    env.websiteData = folder.path() / "Webdaten";
    // The list is read when the manager asks for it, so a test can assign a new text to videos and
    // push again.
    env.videosJSON = [this] { return videos; };
    env.keepDisplaysAwake = [this] {
      ++wakes;
      auto token = std::make_shared<int>(0);
      // The returned pointer is a pure lifetime token: when its last copy goes, the deleter counts
      // one end of keeping awake. The deleter frees nothing itself; it captures token, which owns
      // the integer and keeps the address valid until then.
      return std::shared_ptr<void>(token.get(), [this, token](void*) { ++sleeps; });
    };
    // The tests report network changes themselves through networkChanged, so the state of the
    // host's network must not interfere.
    env.watchNetwork = false;
    manager = std::make_unique<PlayerManager>(std::move(env));
    manager->setOnChange([this] { ++changes; });
  }
  // Destroyed while the other members still exist, so that closing windows can still write to the
  // log and count in sleeps.
  void TearDown() override { manager.reset(); }

  // Lets the keychain reads end.
  void settle() {
    // A finished step may queue another, so one pass might not be enough. The number of rounds is
    // fixed; nothing checks that the loop has gone idle.
    for (int i = 0; i < 20; ++i) async::drainMainLoop();
  }
  void apply(const std::vector<PlayerManager::Target>& targets,
             const std::map<std::string, PlayerScreen>& present = screens()) {
    manager->applyTargets(targets, present);
    settle();
  }
  // The clock jumps by the whole duration before the loop is drained, so work that starts in
  // settle already sees the new time.
  void advance(async::Duration d) {
    clock.advance(d);
    settle();
  }
  testsupport::FakeSurface& web(const std::string& id) { return *world.surfaces.at(id); }
  void probeFor(const std::string& id, async::Duration span);
  void startSettledAt300MB(bool videoPlays);
  int logged(const std::string& part) { return logCount(log, part); }

  async::ManualClock clock;
  async::ScopedClock scoped{clock};
  testsupport::TempDir folder;
  core::Log log{folder.path()};
  std::shared_ptr<platform::MemorySecretStore> secrets =
      std::make_shared<platform::MemorySecretStore>();
  core::Keychain keychain{secrets, log};
  testsupport::FakeWorld world;
  std::string videos = R"({"k":"http://127.0.0.1:1/t/k.mp4"})";
  int changes = 0;
  int wakes = 0;
  int sleeps = 0;
  std::unique_ptr<PlayerManager> manager;
};

// The targets are listed c, a, b, which is neither alphabetical nor the order of the displays, so
// the openings prove that the list decides. The first opens at once, the second after 800 ms and
// the third after 1600 ms.
TEST_F(PlayerManagerTest, OpensNewPlayersOneAtATimeInTargetOrder) {
  std::vector<PlayerManager::Target> targets = {
      target("c", "CCC", "rechts"), target("a", "AAA", "links"), target("b", "BBB", "mitte")};
  apply(targets);
  EXPECT_EQ(manager->windows().size(), 1u);
  EXPECT_TRUE(manager->window("c"));
  advance(400ms);
  apply(targets);  // a second sync meanwhile opens nothing twice
  EXPECT_EQ(manager->windows().size(), 1u);
  // 400 ms have passed already, so this stops one nanosecond short of 800 ms. It also shows that
  // the second sync did not restart the wait.
  advance(400ms - 1ns);
  EXPECT_EQ(manager->windows().size(), 1u);
  advance(1ns);
  EXPECT_TRUE(manager->window("a"));
  EXPECT_FALSE(manager->window("b"));
  advance(800ms);
  EXPECT_EQ(manager->windows().size(), 3u);
  EXPECT_EQ(logged("Player „Bildschirm AAA“ auf Display „Links“ geöffnet"), 1);
  EXPECT_EQ(logged("Bildschirm AAA: Geräteschlüssel im Schlüsselbund nicht gefunden"), 1);
  // Three windows share one token, so keeping awake is requested once and not per window.
  EXPECT_EQ(wakes, 1);
}

TEST_F(PlayerManagerTest, AQueuedPlayerWhoseTargetWentAwayIsNeverOpened) {
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte")});
  // This comes before the opening interval is over, while "b" is still waiting; the five seconds
  // after it would be enough to open it.
  apply({target("a", "AAA", "links")});
  advance(5s);
  EXPECT_EQ(manager->windows().size(), 1u);
  EXPECT_FALSE(manager->window("b"));
}

TEST_F(PlayerManagerTest, ClosesWhatIsNoLongerWantedOrHasNoDisplay) {
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte"), target("c", "CCC", "weg")});
  advance(2s);
  EXPECT_EQ(manager->windows().size(), 2u);  // "weg" is not among the screens
  EXPECT_TRUE(manager->keepingAwake());

  auto present = screens();
  present.erase("mitte");
  // "b" is still a target here but its display is gone, which closes the window just as a missing
  // target does.
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte")}, present);
  EXPECT_EQ(manager->windows().size(), 1u);
  EXPECT_EQ(logged("Player geschlossen (BBB)"), 1);

  apply({}, {});
  EXPECT_TRUE(manager->windows().empty());
  EXPECT_EQ(logged("Player geschlossen (AAA)"), 1);
  EXPECT_FALSE(manager->keepingAwake());
  EXPECT_EQ(sleeps, 1);
  // An id without a window yields a default status and not an error.
  EXPECT_EQ(manager->status("a"), playback::PlayerStatus{});
}

TEST_F(PlayerManagerTest, KeptWindowsMoveOrRestartOnlyWhenTheirTargetChanged) {
  apply({target("a", "AAA", "links")});
  // The reference is kept across the following syncs, so its growing list of loads shows that the
  // same surface stays in use.
  auto& first = web("a");
  ASSERT_EQ(first.loads.size(), 1u);

  apply({target("a", "AAA", "links")});
  EXPECT_EQ(first.loads.size(), 1u);
  EXPECT_EQ(logged("positioniert"), 0);

  // A new display with the same address moves the window without loading the page again, so
  // playback is not interrupted.
  apply({target("a", "AAA", "mitte")});
  EXPECT_EQ(logged("Bildschirm AAA (AAA): Player-Fenster auf „Mitte“ positioniert"), 1);
  EXPECT_EQ(first.loads.size(), 1u);
  EXPECT_EQ(manager->window("a")->displayKey(), "mitte");

  // Here the address alone differs, which loads the page again in the existing window.
  apply({target("a", "AAA", "mitte", "?video=0")});
  ASSERT_EQ(first.loads.size(), 2u);
  EXPECT_EQ(first.loads[1], "https://play.quorvel.test/screen/AAA?video=0");
}

TEST_F(PlayerManagerTest, AScreenWithAKeyPlaysNatively) {
  // The key has to be stored before the targets are applied, because it is looked up while the
  // window opens. It is filed under the device code "AAA", not under the id "a".
  auto save = keychain.save("schluessel", core::Keychain::deviceKey("AAA"));
  EXPECT_TRUE(testsupport::runTask(std::move(save)));
  apply({target("a", "AAA", "links")});
  ASSERT_TRUE(manager->window("a"));
  ASSERT_TRUE(world.natives.count("a"));
  EXPECT_EQ(world.natives.at("a")->params.deviceKey, "schluessel");
  EXPECT_EQ(logged("Geräteschlüssel"), 0);
}

TEST_F(PlayerManagerTest, ReloadsAllInDeviceCodeOrderOneAndAHalfSecondsApart) {
  apply({target("c", "CCC", "rechts"), target("a", "AAA", "links"), target("b", "BBB", "mitte")});
  // Openings fall at 0, 800 and 1600 ms, so all three windows exist after two seconds.
  advance(2s);
  manager->reloadAll("manuell");
  auto reloaded = [&] {
    std::vector<std::string> out;
    for (const auto& text : testsupport::logTexts(log)) {
      if (text.find("Wiedergabe neu laden (manuell)") != std::string::npos) {
        // "Bildschirm " is 11 characters long, so the search starts at the device code and finds
        // the space after it. "Bildschirm AAA (AAA): …" has that space at index 14 and is cut to
        // "Bildschirm AAA".
        out.push_back(text.substr(0, text.find(' ', 11)));
      }
    }
    return out;
  };
  EXPECT_EQ(reloaded(), std::vector<std::string>{"Bildschirm AAA"});
  advance(1500ms - 1ns);
  EXPECT_EQ(reloaded().size(), 1u);
  advance(1ns);
  EXPECT_EQ(reloaded(), (std::vector<std::string>{"Bildschirm AAA", "Bildschirm BBB"}));
  // The third reload would be due 3 s after the call. Its window closes at 1.5 s, so that turn
  // must pass without a reload or a crash.
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte")});  // CCC closes meanwhile
  advance(5s);
  EXPECT_EQ(reloaded().size(), 2u);
}

TEST_F(PlayerManagerTest, TwoUnansweredProbesRecoverARunningPage) {
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte")});
  advance(1s);
  web("a").finish();  // "b" stays loading: not probed
  // One second has gone by since the start, so the remainder lands exactly on the first probe.
  advance(PlayerManager::kProbeInterval - 1s);
  ASSERT_EQ(web("a").evaluations.size(), 1u);
  EXPECT_EQ(web("a").evaluations[0].script, "1");
  EXPECT_TRUE(web("b").evaluations.empty());

  // A miss is noticed when the next probe is due: the first probe is still unanswered here, and
  // one interval later the second is too.
  advance(PlayerManager::kProbeInterval);  // one miss
  EXPECT_EQ(web("a").terminations, 0);
  EXPECT_EQ(manager->window("a")->missedProbes, 1);
  advance(PlayerManager::kProbeInterval);  // the second: recovery
  EXPECT_EQ(web("a").terminations, 1);
  EXPECT_EQ(logged("Bildschirm AAA (AAA): Player-Seite reagiert nicht – Webprozess wird beendet"),
            1);

  // A page that answers is never recovered.
  web("a").end();
  // The page is loaded again after a delay and not at once, so the clock has to pass it before
  // finish can complete the new load.
  advance(3s);
  web("a").finish();
  // Four intervals are more than the misses that led to the recovery above, so an ignored answer
  // would show.
  for (int i = 0; i < 4; ++i) {
    advance(PlayerManager::kProbeInterval);
    for (auto& e : web("a").evaluations) {
      // The callback is taken out before it is called, so an evaluation is answered once even
      // though later rounds walk the whole list again.
      if (e.done) std::exchange(e.done, {})();
    }
  }
  EXPECT_EQ(web("a").terminations, 1);
}

// Runs the probes for `span`, the page answering each.
void PlayerManagerTest::probeFor(const std::string& id, async::Duration span) {
  // Time moves in whole probe intervals, so the span is rounded up: a span of 1s still runs one
  // full probe.
  for (async::Duration done{}; done < span; done += PlayerManager::kProbeInterval) {
    advance(PlayerManager::kProbeInterval);
    for (auto& e : web(id).evaluations) {
      if (e.done) std::exchange(e.done, {})();
    }
  }
}

// Player "a" loaded on "links", its web process (pid 100) settled at 300 MB, the page telling
// whether a video plays.
void PlayerManagerTest::startSettledAt300MB(bool videoPlays) {
  apply({target("a", "AAA", "links")});
  advance(1s);
  web("a").finish();
  web("a").memory = platform::web::ProcessMemory{100, 300};
  web("a").answer = videoPlays ? "true" : "false";
  // The extra minute takes the run past the settling time, so 300 MB is the level that later
  // growth is measured from.
  probeFor("a", playback::PlayerWindow::kGrowthSettle + 1min);
}

TEST_F(PlayerManagerTest, AWebProcessThatKeepsGrowingIsRenewedWhenNoVideoPlays) {
  using playback::PlayerWindow;
  startSettledAt300MB(/*videoPlays=*/false);
  // One megabyte below the limit: the process is left alone, and the page is not even asked about
  // a video.
  web("a").memory->mb = 300 + PlayerWindow::kGrowthMB - 1;
  probeFor("a", 30min);
  EXPECT_EQ(web("a").terminations, 0);
  EXPECT_TRUE(web("a").calls.empty());

  // The log below reports 70 MB, the limit plus 6, measured from the settled 300 MB.
  web("a").memory->mb = 300 + PlayerWindow::kGrowthMB + 6;
  // Read once a minute; checked at once, before the web view would be replaced for want of an end.
  for (int i = 0; i < 3 && web("a").terminations == 0; ++i) probeFor("a", 1s);
  EXPECT_EQ(web("a").terminations, 1);
  ASSERT_EQ(web("a").calls.size(), 1u);
  EXPECT_NE(web("a").calls[0].body.find("video"), std::string::npos);
  EXPECT_EQ(logged("Player Bildschirm AAA (AAA): Webprozess um 70 MB gewachsen, Seite wird neu "
                   "geladen"),
            1);
  web("a").end();  // the page loads again at once in a new process, without counting a failure
  EXPECT_EQ(web("a").loads.size(), 2u);
  EXPECT_EQ(manager->window("a")->status().recoveries, 0);
  EXPECT_EQ(logged("Webprozess unerwartet beendet"), 0);

  // The new process grows as fast, but is renewed only once the spacing has passed.
  web("a").finish();
  // A different process id marks a new process, whose growth is measured afresh: 500 - 300 gives
  // the 200 MB in the last message.
  web("a").memory = platform::web::ProcessMemory{101, 300};
  probeFor("a", PlayerWindow::kGrowthSettle + 1min);
  web("a").memory->mb = 500;
  // Together with the settling run above this adds up to kGrowthSpacing + 1min - 10min, about nine
  // minutes short of the spacing. The loop below then steps over the rest one probe at a time.
  probeFor("a", PlayerWindow::kGrowthSpacing - PlayerWindow::kGrowthSettle - 10min);
  EXPECT_EQ(web("a").terminations, 1);
  for (int i = 0; i < 60 && web("a").terminations == 1; ++i) probeFor("a", 1s);
  EXPECT_EQ(web("a").terminations, 2);
  EXPECT_EQ(logged("Webprozess um 200 MB gewachsen"), 1);
}

TEST_F(PlayerManagerTest, APlayingVideoDelaysTheRenewalOfAGrownWebProcessForAWhile) {
  using playback::PlayerWindow;
  startSettledAt300MB(/*videoPlays=*/true);
  web("a").memory->mb = 400;
  // The growth of 100 MB is over the limit, but the page keeps answering that a video plays. It is
  // asked repeatedly, not just once, hence the five calls or more.
  probeFor("a", PlayerWindow::kGrowthVideoWait - 1min);
  EXPECT_EQ(web("a").terminations, 0);
  EXPECT_GE(web("a").calls.size(), 5u);
  // Waited long enough: renewed even in a video.
  for (int i = 0; i < 6 && web("a").terminations == 0; ++i) probeFor("a", 1s);
  EXPECT_EQ(web("a").terminations, 1);
  EXPECT_EQ(logged("Webprozess um 100 MB gewachsen, Seite wird neu geladen"), 1);
}

TEST_F(PlayerManagerTest, ParkedPlayersAreNotProbed) {
  EXPECT_TRUE(testsupport::runTask(keychain.save("k", core::Keychain::deviceKey("AAA"))));
  apply({target("a", "AAA", "links")});
  // The stored key made the window play natively; once the native player reports that it plays,
  // the web page is no longer probed.
  world.natives.at("a")->callbacks.onPlay();
  for (int i = 0; i < 5; ++i) advance(PlayerManager::kProbeInterval);
  EXPECT_TRUE(web("a").evaluations.empty());
  EXPECT_EQ(web("a").terminations, 0);
}

TEST_F(PlayerManagerTest, TheReturningNetworkReloadsOnlyRecoveringPlayers) {
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte")});
  advance(1s);
  web("a").finish();
  web("b").fail("Netz weg");
  manager->networkChanged(false);
  // Repeating the same state must not log again; a change of state does.
  manager->networkChanged(false);
  EXPECT_EQ(logged("Netzwerkverbindung unterbrochen – geladene Inhalte bleiben sichtbar"), 1);
  // Counted before the network returns, so that the loads caused by its return can be told from
  // earlier ones.
  std::size_t aLoads = web("a").loads.size();
  std::size_t bLoads = web("b").loads.size();
  manager->networkChanged(true);
  EXPECT_EQ(logged("Netzwerkverbindung wiederhergestellt"), 1);
  EXPECT_EQ(web("a").loads.size(), aLoads);
  EXPECT_EQ(web("b").loads.size(), bLoads + 1);
  EXPECT_EQ(manager->window("b")->retryDelay(), playback::PlayerWindow::kFirstRetryDelay);
}

TEST_F(PlayerManagerTest, LocalVideoChangesReachRunningPagesAndNativePlayback) {
  EXPECT_TRUE(testsupport::runTask(keychain.save("k", core::Keychain::deviceKey("BBB"))));
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte"), target("c", "CCC", "rechts")});
  advance(2s);
  web("a").finish();  // "c" still loads
  manager->pushLocalVideos();
  ASSERT_EQ(web("a").textCalls.size(), 1u);
  EXPECT_EQ(web("a").textCalls[0].text, R"({"k":"http://127.0.0.1:1/t/k.mp4"})");
  EXPECT_NE(web("a").textCalls[0].body.find("l.videos = JSON.parse(text)"), std::string::npos);
  EXPECT_TRUE(web("c").textCalls.empty());
  // A natively playing screen is told through its native player, which is why its web view
  // receives no text.
  EXPECT_EQ(world.natives.at("b")->videoChanges, 1);
  EXPECT_TRUE(web("b").textCalls.empty());  // loading natively: no page to tell
  // A changed list reaches the page as data: the script the page is given stays the same text,
  // so a page that lives for months does not keep one script per list it was sent.
  videos = R"({"k":"http://127.0.0.1:1/t/k.mp4","m":"http://127.0.0.1:1/t/m.mp4"})";
  manager->pushLocalVideos();
  ASSERT_EQ(web("a").textCalls.size(), 2u);
  EXPECT_EQ(web("a").textCalls[1].text, videos);
  EXPECT_EQ(web("a").textCalls[1].body, web("a").textCalls[0].body);
  EXPECT_TRUE(web("a").evaluations.empty());
}

TEST_F(PlayerManagerTest, SmoothnessOfEveryWindowThatCouldMeasure) {
  // Without windows the result is an empty list and not a failure.
  EXPECT_TRUE(testsupport::runTask(manager->smoothness(500)).empty());
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte")});
  advance(1s);
  web("a").finish();
  // "b" is still loading and adds no sample, so the single result is that of "a", whose n becomes
  // frames.
  web("a").answer = R"({"n":10,"late":1,"worst":40,"fps":60})";
  auto samples = testsupport::runTask(manager->smoothness(500));
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].frames, 10);
}

TEST_F(PlayerManagerTest, RemovesWebsiteDataOnlyForAUUID) {
  auto root = folder.path() / "Webdaten";
  // The nested folder "x" makes sure that a folder with contents is removed as well.
  std::filesystem::create_directories(root / "0f8fad5b-d9cb-469f-a165-70867728950e" / "x");
  std::filesystem::create_directories(root / "gemeinsam");
  // The id is given in capitals while the folder is in small letters, so the name has to be
  // lowered before it is looked up.
  manager->removeWebsiteData("0F8FAD5B-D9CB-469F-A165-70867728950E");
  manager->removeWebsiteData("gemeinsam");
  // This path would lead back to the root itself; "gemeinsam" still existing shows that neither of
  // the last two calls removed anything.
  manager->removeWebsiteData("../Webdaten");
  EXPECT_FALSE(std::filesystem::exists(root / "0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(std::filesystem::exists(root / "gemeinsam"));
}

TEST_F(PlayerManagerTest, KioskLevelReachesOpenAndLaterWindows) {
  apply({target("a", "AAA", "links")});
  manager->setKiosk(true);
  EXPECT_TRUE(world.shells.at("QUORVEL · Bildschirm AAA")->kiosk);
  // The level was set before this window existed, so the manager has to remember it and pass it on
  // when opening.
  apply({target("a", "AAA", "links"), target("b", "BBB", "mitte")});
  advance(1s);
  EXPECT_TRUE(world.shells.at("QUORVEL · Bildschirm BBB")->kiosk);
}

}  // namespace
