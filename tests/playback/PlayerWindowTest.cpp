// The player window's logic against a fake web view and a manual clock: native or web, the
// back-off, the watchdog, parking, policies, page messages and smoothness.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "async/Clock.h"
#include "playback/FakePlayers.h"
#include "playback/PlayerAddress.h"
#include "playback/PlayerWindow.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using playback::PlayerStatus;
using playback::PlayerWindow;
using Phase = PlayerStatus::Phase;
using testsupport::logCount;

// The defaults tie in with the fixture: web() looks for the id dev-1, shell() for the name
// Eingang, and expected log lines begin with "Eingang (EING4NG)". A window opened under another
// id, such as dev-2, has to be looked up in the world directly.
core::Assignment assignment(const std::string& id = "dev-1", const std::string& code = "EING4NG",
                            const std::string& name = "Eingang") {
  core::Assignment a;
  a.displayKey = "10AC-A0C4-00000011";
  a.deviceID = id;
  a.deviceCode = code;
  a.name = name;
  return a;
}

playback::PlayerScreen screen(int x = 0, int width = 1920, int height = 1080) {
  return {"DELL U2720Q", {x, 0, width, height}, 1, {}};
}

// Carries no query, so a test can append one such as ?video=1 as it stands.
const std::string kURL = "https://play.quorvel.test/screen/EING4NG";

// Members are built in this order and destroyed in reverse, so the scoped clock must follow the
// clock it is given and the log the folder whose path it takes. The tests hold their windows in
// locals, which are released before the fixture that the status callback points into.
class PlayerWindowTest : public testing::Test {
 protected:
  std::shared_ptr<PlayerWindow> open(const std::string& url = kURL,
                                     std::optional<std::string> key = std::nullopt) {
    auto w = PlayerWindow::open(world.environment(log), assignment(), url, std::move(key), screen(),
                                false, "https://quorvel.test");
    // Set only after PlayerWindow::open has returned, so reports does not count what happens while
    // the window opens.
    w->setOnStatus([this] { ++reports; });
    return w;
  }
  // Looks the view up anew on each call, so after a rebuild it gives the replacement. A reference
  // kept across a rebuild would miss that. Before a window for dev-1 is opened, at() throws.
  testsupport::FakeSurface& web() { return *world.surfaces.at("dev-1"); }
  testsupport::FakeShell& shell() { return *world.shells.at("QUORVEL · Eingang"); }
  int logged(const std::string& part) { return logCount(log, part); }

  async::ManualClock clock;
  async::ScopedClock scoped{clock};
  testsupport::TempDir folder;
  core::Log log{folder.path()};
  testsupport::FakeWorld world;
  int reports = 0;
};

// The value is compared as text, so 00 does not count although it is zero as a number. With two
// video items the first decides: video=1&video=0 is false. The fragment is not part of the value,
// so video=0#top still reads as 0.
TEST(PlayerAddress, AsksForLiveOnlyForAFirstVideoItemOfExactlyZero) {
  struct Row {
    const char* url;
    bool live;
  } rows[] = {
      {"https://p.test/screen/A?video=0", true},
      {"https://p.test/screen/A?x=1&video=0#top", true},
      {"https://p.test/screen/A?video=1", false},
      {"https://p.test/screen/A?video", false},
      {"https://p.test/screen/A?video=", false},
      {"https://p.test/screen/A?video=00", false},
      {"https://p.test/screen/A?video=1&video=0", false},
      {"https://p.test/screen/A", false},
      {"not an address", false},
  };
  for (const auto& r : rows) EXPECT_EQ(playback::asksForLive(r.url), r.live) << r.url;
}

// Items named video are taken out wherever they stand, with or without a value, and a single
// video=0 goes to the end of the query, before the fragment. Merely appending it would not do: the
// first video item decides in asksForLive, so an earlier video=1 would win.
TEST(PlayerAddress, BrowserAddressWhileNativeReplacesEveryVideoItem) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"https://p.test/screen/A", "https://p.test/screen/A?video=0"},
      {"https://p.test/screen/A?video=1", "https://p.test/screen/A?video=0"},
      {"https://p.test/screen/A?a=1&video=1&b=2&video", "https://p.test/screen/A?a=1&b=2&video=0"},
      {"https://p.test/screen/A?a=1#x", "https://p.test/screen/A?a=1&video=0#x"},
  };
  for (const auto& r : rows) EXPECT_EQ(playback::browserURLWhileNative(r.in), r.out) << r.in;
}

// Native playback needs three things at once: a key, a world that is not set to the browser, and
// an address that does not ask for live. The rows take one away at a time; ?video=1 and a bare
// ?video change nothing.
TEST_F(PlayerWindowTest, ChoosesNativePlaybackOrTheWebPlayer) {
  struct Row {
    const char* query;
    bool key;
    bool inBrowser;
    bool native;
  } rows[] = {
      {"", true, false, true},         {"?video=1", true, false, true},
      {"?video", true, false, true},   {"?video=0", true, false, false},
      {"", false, false, false},       {"", true, true, false},
      {"?video=1", true, true, false},
  };
  for (const auto& r : rows) {
    world.inBrowser = r.inBrowser;
    // Players are kept by device id, so without this the fourth row, a web one, would still count
    // the player of the third.
    world.natives.clear();
    auto key = r.key ? std::optional<std::string>("schluessel") : std::nullopt;
    auto w = open(kURL + r.query, key);
    SCOPED_TRACE(std::string(r.query) + (r.key ? " mit Schlüssel" : "") +
                 (r.inBrowser ? " im Browser" : ""));
    EXPECT_EQ(w->native() != nullptr, r.native);
    EXPECT_EQ(world.natives.size(), r.native ? 1u : 0u);
    if (r.native) {
      EXPECT_TRUE(web().loads.empty());  // the web view keeps what it shows
      EXPECT_EQ(w->status().phase, Phase::loading);
      // The smaller side of the default 1920 by 1080 screen.
      EXPECT_EQ(world.natives.at("dev-1")->params.shortSide, 1080);
    } else {
      ASSERT_EQ(web().loads.size(), 1u);
      EXPECT_EQ(web().loads[0], kURL + r.query);  // unchanged
    }
  }
}

TEST_F(PlayerWindowTest, FailuresRetryAfterADoublingDelayUpToAMinute) {
  auto w = open();
  // Each delay is twice the one before, up to the cap: 48 s would become 96 s and is held at 60 s,
  // and the second 60 shows that it stays there. No load finishes inside the loop, because a
  // finished one would start the series again.
  for (int delay : {3, 6, 12, 24, 48, 60, 60}) {
    std::size_t loads = web().loads.size();
    web().fail("Verbindung abgelehnt");
    EXPECT_EQ(w->status().phase, Phase::recovering);
    // Stopping 1 ms short and then adding it shows that the retry comes neither early nor late.
    clock.advance(std::chrono::seconds(delay) - 1ms);
    EXPECT_EQ(web().loads.size(), loads) << delay;
    clock.advance(1ms);
    EXPECT_EQ(web().loads.size(), loads + 1) << delay;
    EXPECT_EQ(w->status().phase, Phase::recovering);  // stays recovering while it loads
  }
  std::vector<std::string> delays;
  for (const auto& text : testsupport::logTexts(log)) {
    auto at = text.find("Eingang (EING4NG): Verbindung abgelehnt – erneuter Versuch in ");
    if (at == std::string::npos) continue;
    // The line names the server it could not reach.
    auto server = text.rfind(" (https://play.quorvel.test)");
    EXPECT_EQ(server + 28, text.size()) << text;
    auto from = text.rfind("in ") + 3;
    delays.push_back(text.substr(from, server - from));
  }
  EXPECT_EQ(delays,
            (std::vector<std::string>{"3 s", "6 s", "12 s", "24 s", "48 s", "60 s", "60 s"}));
  EXPECT_EQ(w->status().recoveries, 7);
  EXPECT_EQ(w->status().lastError, "Verbindung abgelehnt");

  web().finish();
  EXPECT_EQ(w->status().phase, Phase::running);
  // The time of the last error outlives the recovery, whereas the back-off starts over: the next
  // failure waits 3 s, not 60 s. That failure also clears runningSince.
  EXPECT_FALSE(w->status().lastErrorAt == std::nullopt);
  web().fail("weg");
  EXPECT_EQ(logged("weg – erneuter Versuch in 3 s"), 1);
  EXPECT_EQ(w->status().runningSince, std::nullopt);
}

TEST_F(PlayerWindowTest, ReportsTheStatusOnlyWhenItChanges) {
  auto w = open();
  reports = 0;
  web().finish();
  // How many reports one finished load brings is left open, so the count is noted here and
  // compared relative to it below.
  EXPECT_GE(reports, 1);
  int afterFirst = reports;
  // Of these three calls only the first fps message changes the status. The second finish meets a
  // window that is already running, and the second 60 equals the rate already stored, hence
  // exactly one more report.
  web().finish();
  web().post(R"({"t":"fps","v":60})");
  web().post(R"({"t":"fps","v":60})");
  EXPECT_EQ(reports, afterFirst + 1);
  EXPECT_EQ(logged("Eingang (EING4NG): Wiedergabe aktiv"), 1);
}

// respond() returns whether the answer may load. A 404 is let through and does not count as a
// failure; a 503 is turned down, counted and retried.
TEST_F(PlayerWindowTest, ServerErrorsRetryButClientErrorsShow) {
  auto w = open();
  EXPECT_TRUE(web().respond(404));
  EXPECT_EQ(w->status().recoveries, 0);
  EXPECT_FALSE(web().respond(503));
  EXPECT_EQ(w->status().lastError, "QUORVEL-Server meldet HTTP-Fehler 503");
  EXPECT_EQ(w->status().recoveries, 1);
  // The dropped response ends the load as cancelled: no second retry.
  web().fail("Frame load was interrupted", true);
  EXPECT_EQ(w->status().recoveries, 1);
}

// Only the host is compared, so another path and even plain http on the same host pass. A blocked
// redirect is not a failure: it is logged, but starts no recovery.
TEST_F(PlayerWindowTest, NavigationStaysOnThePlayersHost) {
  auto w = open();
  EXPECT_TRUE(web().navigate("https://play.quorvel.test/screen/OTHER"));
  EXPECT_TRUE(web().navigate("http://play.quorvel.test/anders"));
  EXPECT_TRUE(web().navigate("about:blank"));
  EXPECT_FALSE(web().navigate("https://evil.test/screen/EING4NG"));
  EXPECT_FALSE(web().navigate("https://evil.test/weiter"));  // the same load: logged once
  EXPECT_EQ(logged("Eingang (EING4NG): Umleitung zu evil.test blockiert"), 1);
  EXPECT_EQ(w->status().recoveries, 0);

  // A data: address has no host, so there is none to stay on and a web address is refused. The
  // separate device id keeps this view apart from the one under dev-1.
  auto hostless = PlayerWindow::open(world.environment(log), assignment("dev-2", "ZWEI"),
                                     "data:text/html,x", std::nullopt, screen(), false, "");
  EXPECT_FALSE(world.surfaces.at("dev-2")->navigate("https://play.quorvel.test/"));
}

// Ending the process and counting the failure are two steps. At the deadline the window only asks
// for the end, and recoveries stays 0; the reported end then sets the error and starts the 3 s
// delay. Counting in both places would make one hang look like two failures and double the next
// delay.
TEST_F(PlayerWindowTest, AHungLoadEndsTheWebProcessAndTheEndSchedulesTheRetry) {
  auto w = open();
  web().commit();  // the page answers but never finishes loading
  clock.advance(PlayerWindow::kWatchdog - 1ms);
  EXPECT_EQ(web().terminations, 0);
  clock.advance(1ms);
  EXPECT_EQ(web().terminations, 1);
  EXPECT_EQ(
      logged("Player-Seite konnte nicht vollständig geladen werden – Webprozess wird beendet"), 1);
  EXPECT_EQ(w->status().recoveries, 0);
  web().end();
  EXPECT_EQ(w->status().lastError, "Webprozess unerwartet beendet");
  EXPECT_EQ(w->status().recoveries, 1);
  clock.advance(3s);
  // The load from opening plus the one retry.
  EXPECT_EQ(web().loads.size(), 2u);
}

// end() is never called here, so the rebuild itself has to record the error and count the
// recovery. The usual back-off follows, and the retry goes to the new view.
TEST_F(PlayerWindowTest, AWebProcessThatDoesNotEndIsReplacedByANewWebView) {
  auto w = open();
  web().commit();
  clock.advance(PlayerWindow::kWatchdog);
  EXPECT_EQ(web().terminations, 1);
  web().canTerminate = false;  // no end is reported: after a grace the view is rebuilt
  clock.advance(5s);
  EXPECT_EQ(world.surfacesMade, 2);
  // The shell has to be given the new view's widget as well, or it would go on showing the old
  // one.
  EXPECT_EQ(shell().webWidgets, 2);
  EXPECT_EQ(w->status().lastError, "Player-Seite konnte nicht vollständig geladen werden");
  EXPECT_EQ(w->status().recoveries, 1);
  clock.advance(3s);
  EXPECT_EQ(web().loads.size(), 1u);  // the new view loads the page

  web().commit();
  // This time the flag is set before the watchdog fires, so the request to end the process fails
  // outright. Above it was set only after that request had been made, which is why the window
  // first waited there.
  web().canTerminate = false;
  clock.advance(PlayerWindow::kWatchdog);  // a view that cannot end its process is rebuilt at once
  EXPECT_EQ(world.surfacesMade, 3);
  EXPECT_EQ(w->status().recoveries, 2);
}

// Unlike the watchdog tests, this one has no commit(): the server has not begun to answer, so the
// request's own deadline applies. The window then stops the load itself and records the error.
TEST_F(PlayerWindowTest, ARequestWithoutAnswerTimesOutAfterThirtySeconds) {
  auto w = open();
  clock.advance(PlayerWindow::kRequestTimeout - 1ms);
  EXPECT_EQ(w->status().recoveries, 0);
  clock.advance(1ms);
  EXPECT_EQ(w->status().lastError, "Zeitüberschreitung bei der Anforderung");
  EXPECT_GE(web().stops, 1);
}

// Once native playback reports onPlay, the web view is sent to a parking page and the stage is
// shown over it. From then on the web view's events must not touch the status, until onLive brings
// the page back.
TEST_F(PlayerWindowTest, ParkedWebViewIgnoresFailuresWatchdogAndLoads) {
  auto w = open(kURL + "?video=1", "schluessel");
  auto& native = *world.natives.at("dev-1");
  EXPECT_TRUE(native.started);
  native.callbacks.onPlay();
  EXPECT_TRUE(w->webParked());
  EXPECT_TRUE(shell().stageVisible);
  ASSERT_EQ(web().htmlLoads.size(), 1u);
  EXPECT_EQ(web().htmlLoads[0], PlayerWindow::kParkingPage);
  // The parking page must itself get past the navigation policy.
  EXPECT_TRUE(web().navigate("about:blank"));
  web().finish();
  EXPECT_EQ(w->status().phase, Phase::running);
  EXPECT_EQ(logged("Eingang (EING4NG): Wiedergabe aktiv (direkt, ohne Browser)"), 1);

  // Outside parking these calls would lead to a retry or a load. The 120 s are twice the longest
  // back-off, so a retry scheduled by mistake would show up as a load.
  web().fail("kaputt");
  web().end();
  EXPECT_FALSE(web().respond(500));
  w->loadWeb();
  clock.advance(120s);
  EXPECT_EQ(w->status().recoveries, 0);
  EXPECT_TRUE(web().loads.empty());
  EXPECT_EQ(web().terminations, 0);

  native.callbacks.onBlack();  // still parked, still running, nothing logged again
  EXPECT_EQ(logged("ohne Browser"), 1);

  native.callbacks.onLive();
  EXPECT_FALSE(w->webParked());
  EXPECT_FALSE(shell().stageVisible);
  ASSERT_EQ(web().loads.size(), 1u);
  // The page is opened with video=1 replaced by video=0, which asks it to play live in the
  // browser.
  EXPECT_EQ(web().loads[0], kURL + "?video=0");
  EXPECT_EQ(logged("Seitenvideos fehlen – Browser-Player live, bis sie da sind"), 1);

  w->reload("manuell");
  EXPECT_EQ(world.nativesStopped, 1);
  // Looked up again because reload() stops the old player and puts a new one under the same id;
  // the reference native still means the old one.
  EXPECT_FALSE(world.natives.at("dev-1")->isStopped);
  EXPECT_EQ(logged("Eingang (EING4NG): Wiedergabe neu laden (manuell)"), 1);
}

TEST_F(PlayerWindowTest, PageMessagesSetTheFrameRateAndLogErrorsOnOneLine) {
  auto w = open();
  web().finish();
  std::size_t before = testsupport::logTexts(log).size();
  // Well-formed JSON of the wrong shape: no object, an unknown type, an empty error text, or a
  // rate that is negative, missing or not a number. None of it may reach the log or the status.
  for (const char* quiet :
       {"[1,2]", "\"fps\"", R"({"t":"neu","v":3})", R"({"t":"error","m":""})",
        R"({"t":"fps","v":-4})", R"({"t":"fps","v":"30"})", R"({"t":"fps"})", "null"}) {
    web().post(quiet);
  }
  EXPECT_EQ(testsupport::logTexts(log).size(), before);
  EXPECT_EQ(w->status().fps, std::nullopt);

  web().post(R"({"t":"fps","v":59.5})");
  EXPECT_EQ(w->status().fps, 59.5);

  // 22 characters of text plus 300 x make 322. The line break and the tab each become a space, and
  // the result is cut to 200, which keeps 178 of the x.
  std::string longText = "Zeile eins\nZeile\tzwei " + std::string(300, 'x');
  web().post(nlohmann::json{{"t", "error"}, {"m", longText}}.dump());
  auto texts = testsupport::logTexts(log);
  std::string prefix = "Eingang (EING4NG): JavaScript-Fehler: ";
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // check.
  ASSERT_EQ(texts.back().rfind(prefix, 0), 0u);
  std::string message = texts.back().substr(prefix.size());
  EXPECT_EQ(message.size(), 200u);
  EXPECT_EQ(message.rfind("Zeile eins Zeile zwei x", 0), 0u);
}

TEST_F(PlayerWindowTest, APageThatKeepsFailingLogsAFewErrorsAndCountsTheRest) {
  auto w = open();
  web().finish();
  const std::string prefix = "Eingang (EING4NG): JavaScript-Fehler: ";
  for (int i = 0; i < 50; ++i) {
    web().post(nlohmann::json{{"t", "error"}, {"m", "Fehler " + std::to_string(i)}}.dump());
  }
  // Errors 0 to 4 are written and 5 to 49 only counted, which gives the 45 in the summary. The
  // literals below hold only while kErrorLines is 5.
  EXPECT_EQ(logged(prefix), int(PlayerWindow::kErrorLines));
  EXPECT_EQ(logged(prefix + "Fehler 4"), 1);
  EXPECT_EQ(logged(prefix + "Fehler 5"), 0);
  // The summary comes when the window runs out, without waiting for another error.
  clock.advance(PlayerWindow::kErrorWindow);
  EXPECT_EQ(logged(prefix + "45 weitere nicht protokolliert"), 1);
  // A new window logs again.
  web().post(R"({"t":"error","m":"wieder"})");
  EXPECT_EQ(logged(prefix + "wieder"), 1);
  clock.advance(PlayerWindow::kErrorWindow);
  // The second window held a single error and suppressed none, so it adds no summary; the one
  // found is from the first window.
  EXPECT_EQ(logged("weitere nicht protokolliert"), 1);
}

TEST_F(PlayerWindowTest, SmoothnessComesFromThePageOnlyWhileRunning) {
  auto w = open();
  // While the page is loading, the window answers by itself and does not call the page.
  EXPECT_EQ(testsupport::runTask(w->smoothness(500)), std::nullopt);  // loading
  EXPECT_TRUE(web().calls.empty());
  web().finish();

  web().answer = R"({"n":30,"late":2,"worst":51.5,"fps":59.8})";
  auto sample = testsupport::runTask(w->smoothness(500));
  ASSERT_TRUE(sample);
  EXPECT_EQ(*sample, (playback::Smoothness{30, 2, 51.5, 59.8}));
  ASSERT_EQ(web().calls.size(), 1u);
  EXPECT_EQ(web().calls[0].ms, 500);
  EXPECT_EQ(web().calls[0].limit, 2500ms);  // a page that never answers cannot hold the caller

  // Too few frames, or no object with a numeric n, gives no sample. Together with the next answer
  // this puts the smallest accepted n above 2 and no higher than 5; fields missing beside a good n
  // count as 0.
  for (const char* answer : {R"({"n":2,"late":0})", "null", R"({"n":"9"})", "[]"}) {
    web().answer = answer;
    EXPECT_EQ(testsupport::runTask(w->smoothness(100)), std::nullopt) << answer;
  }
  web().answer = R"({"n":5})";
  EXPECT_EQ(testsupport::runTask(w->smoothness(100)), (playback::Smoothness{5, 0, 0, 0}));
  web().answer.reset();
  EXPECT_EQ(testsupport::runTask(w->smoothness(100)), std::nullopt);
}

TEST_F(PlayerWindowTest, PlacingMovesOnlyWhenTheFrameDiffersAndCloseStops) {
  auto w = open();
  // Hidden by hand to show that place() brings the window back and takes over the new key even
  // when the frame is the same and nothing is moved.
  shell().shown = false;
  w->place(screen(), "neu");
  EXPECT_EQ(shell().placements, 0);
  EXPECT_TRUE(shell().shown);
  EXPECT_EQ(w->displayKey(), "neu");
  EXPECT_EQ(logged("positioniert"), 0);
  w->place({"LG HDR 4K", {1920, 0, 1920, 1080}, 1, {}}, "neu");
  EXPECT_EQ(shell().placements, 1);
  EXPECT_EQ(logged("Eingang (EING4NG): Player-Fenster auf „LG HDR 4K“ positioniert"), 1);

  // Leaves a retry due in 3 s. Without it the load count would stay the same even if close()
  // cancelled nothing.
  web().fail("x");
  w->close();
  EXPECT_TRUE(shell().closed);
  EXPECT_EQ(w->status().phase, Phase::stopped);
  std::size_t loads = web().loads.size();
  clock.advance(120s);
  EXPECT_EQ(web().loads.size(), loads);  // the pending retry went with the close
}

TEST(PlayerScript, WritesTheKeyOnlyOnTheAddressOwnOrigin) {
  // The key contains a quote and a closing script tag. Both come out escaped, as \" and <\/, so
  // the key can end neither its string nor a surrounding script element.
  auto script = playback::playerUserScript(
      {"http://127.0.0.1:8787/screen/EING4NG?video=0", "EING4NG", "k\"ey</script>", "var x;"});
  // The host check leaves out the port, while the origin check below includes scheme and port.
  EXPECT_NE(script.find("location.hostname !== \"127.0.0.1\""), std::string::npos);
  EXPECT_NE(script.find("location.origin === \"http:\\/\\/127.0.0.1:8787\""), std::string::npos);
  EXPECT_NE(script.find("\"k\\\"ey<\\/script>\""), std::string::npos);
  EXPECT_NE(script.find("var x;"), std::string::npos);
  auto https = playback::playerUserScript({"https://play.quorvel.test/screen/A", "A", {}, ""});
  EXPECT_NE(https.find("location.origin === \"https:\\/\\/play.quorvel.test\")"),
            std::string::npos);
  // Without a key the part that stores it is left out altogether.
  EXPECT_EQ(https.find("kivora.device_key."), std::string::npos);
  // Only the companion in the messaging world posts, and only on the page's own origin; the
  // page's own messages reach it as document events.
  EXPECT_EQ(script.find(".quorvel.postMessage("), std::string::npos);
  EXPECT_NE(script.find("new CustomEvent('quorvel-nachricht'"), std::string::npos);
  // The companion is built from the address alone and is never given the key.
  auto messenger = playback::playerMessageScript("http://127.0.0.1:8787/screen/EING4NG");
  EXPECT_NE(messenger.find("location.origin !== \"http:\\/\\/127.0.0.1:8787\""), std::string::npos);
  EXPECT_NE(messenger.find("webkit.messageHandlers.quorvel.postMessage"), std::string::npos);
}

}  // namespace
