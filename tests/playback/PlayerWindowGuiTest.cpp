// Player windows with real WebKitGTK web views against the fake server's player page: the
// injected script, page messages, server errors, blocked redirects, a hung page, smoothness
// and separate website data per screen.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "core/Log.h"
#include "playback/FakePlayers.h"
#include "playback/PlayerGui.h"
#include "playback/PlayerWindow.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using playback::PlayerWindow;
using Phase = playback::PlayerStatus::Phase;
using testsupport::logCount;
using testsupport::pumpFor;
using testsupport::pumpUntil;

// Opens player windows with real web views on a fake server and checks how they start, report and
// recover. Two kinds of time are at work: pumpUntil and pumpFor run the main loop in real time so
// that WebKit can load and send messages, while retries, the watchdog and time limits wait on the
// manual clock until a test advances it. A test therefore scripts the server first, opens a
// window, pumps until a state or log line appears, and then advances the clock. The page helper
// looks inside the page by running script in the view recorded for a device id.
const std::string kUUID1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kUUID2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class PlayerWindowGui : public testing::Test, protected testsupport::PlayerGuiWorld {
 protected:
  // GTK must be initialised before the first widget is made, and once is enough for the whole
  // suite.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // The injected script hands this number to the page, where the first test reads it back as
  // QUORVELLocal.max.
  void SetUp() override { videos.setRenderMax(1080); }

  std::shared_ptr<PlayerWindow> open(const std::string& id, const std::string& code,
                                     std::optional<std::string> key = std::nullopt) {
    core::Assignment a;
    a.displayKey = "display";
    a.deviceID = id;
    a.deviceCode = code;
    a.name = "Bildschirm " + code;
    return openPlayer(a, std::move(key), 960, 540);
  }
  static bool running(const std::shared_ptr<PlayerWindow>& w) {
    return w->status().phase == Phase::running;
  }
  // The result comes back as JSON text, so a number reads as 1 while a string keeps its quotes, as
  // in "k,m" below. The window must be open, since at throws for an unknown id.
  std::string page(const std::string& id, const std::string& body) {
    return testsupport::runTask(testsupport::pageScript(players.views.at(id), body));
  }
  int logged(const std::string& part) { return logCount(log, part); }
};

TEST_F(PlayerWindowGui, TheInjectedScriptFeedsThePageAndItsMessagesComeBack) {
  auto w = open(kUUID1, "EING4NG", "device-key-eingang");
  ASSERT_TRUE(pumpUntil([&] { return running(w); }));
  EXPECT_EQ(page(kUUID1,
                 "return [localStorage.getItem('kivora.device_key.EING4NG'),"
                 " localStorage.getItem('kivora.device_code'), window.QUORVELLocal.max,"
                 " typeof window.QUORVELLocal.videos, navigator.userAgent.indexOf("
                 "'QUORVELVistaro/1.0') >= 0, typeof window.__quorvelSmooth,"
                 " document.getElementById('code').textContent];"),
            R"(["device-key-eingang","EING4NG",1080,"object",true,"function","EING4NG"])");

  ASSERT_TRUE(pumpUntil([&] { return w->status().fps.has_value(); }));
  EXPECT_GT(*w->status().fps, 0);

  // Thrown from a timer, the error is uncaught in the page itself and does not just fail this
  // script call. Its line break has to become a space so that the log entry stays on one line.
  page(kUUID1, "setTimeout(function () { throw new Error('Kaputt\\nzweite Zeile'); }, 0);");
  ASSERT_TRUE(
      pumpUntil([&] { return logged("Bildschirm EING4NG (EING4NG): JavaScript-Fehler: ") > 0; }));
  EXPECT_EQ(logged("Kaputt zweite Zeile"), 1);

  auto measured = testsupport::runTask(w->smoothness(400));
  ASSERT_TRUE(measured);
  EXPECT_GT(measured->frames, 2);
  EXPECT_GT(measured->fps, 0);
}

TEST_F(PlayerWindowGui, ANewListOfLocalVideosReachesThePageAsData) {
  auto w = open(kUUID1, "EING4NG");
  ASSERT_TRUE(pumpUntil([&] { return running(w); }));
  // The handler counts its calls, so the wait below ends on exactly one notification; before that
  // the page answers 0.
  page(kUUID1,
       "window.QUORVELLocal.onchange = function () { window.heard = (window.heard || 0) + 1; };");
  w->showLocalVideos(R"({"k":"http://127.0.0.1:1/t/k.mp4","m":"http://127.0.0.1:1/t/m.mp4"})");
  ASSERT_TRUE(pumpUntil([&] { return page(kUUID1, "return window.heard || 0;") == "1"; }));
  EXPECT_EQ(page(kUUID1, "return Object.keys(window.QUORVELLocal.videos).join();"), R"("k,m")");
}

TEST_F(PlayerWindowGui, APageThatNeverAnswersTheSmoothnessCallDoesNotHoldTheCaller) {
  auto w = open(kUUID1, "EING4NG");
  ASSERT_TRUE(pumpUntil([&] { return running(w); }));
  // The replacement returns a promise that never settles, so no answer can come from the page.
  page(kUUID1, "window.__quorvelSmooth = function () { return new Promise(function () {}); };");
  testsupport::Started<std::optional<playback::Smoothness>> call(w->smoothness(100));
  // Real time alone must not end the call: its limit runs on the manual clock, which stands still
  // here.
  pumpFor(300ms);
  EXPECT_FALSE(call.done());
  clock.advance(2100ms);
  ASSERT_TRUE(call.runUntilDone());
  EXPECT_EQ(call.get(), std::nullopt);
}

TEST_F(PlayerWindowGui, AServerErrorIsRetriedOnceAfterThreeSeconds) {
  // The scripted answer serves one request; the retry then gets the normal player page. It must be
  // set before the window opens, because opening starts the load.
  server.script("GET", "/screen/EING4NG", {500, "<h1>Fehler</h1>", "text/html"});
  auto w = open(kUUID1, "EING4NG");
  ASSERT_TRUE(pumpUntil([&] {
    return logged("QUORVEL-Server meldet HTTP-Fehler 500 – erneuter Versuch in 3 s") == 1;
  }));
  pumpFor(500ms);
  // The dropped response ends its load as interrupted: that is no second failure.
  EXPECT_EQ(logged("erneuter Versuch"), 1);
  EXPECT_EQ(w->status().phase, Phase::recovering);
  clock.advance(3s);
  ASSERT_TRUE(pumpUntil([&] { return running(w); }));
  EXPECT_EQ(w->status().recoveries, 1);
  // Exactly two requests: the failed one and a single retry.
  EXPECT_EQ(server.requestsTo("GET", "/screen/EING4NG").size(), 2u);
}

TEST_F(PlayerWindowGui, ARedirectToAnotherHostIsBlockedAndLoggedOnce) {
  // The last colon is the one before the port, as the scheme has a colon too. With the port
  // unchanged, the host name is what makes the redirect foreign.
  std::string port = server.base().substr(server.base().rfind(':') + 1);
  server.redirect("/screen/WEITER", "http://localhost:" + port + "/screen/WEITER");
  auto w = open(kUUID1, "WEITER");
  ASSERT_TRUE(pumpUntil([&] { return logged("Umleitung zu localhost blockiert") > 0; }));
  // Leaves time for a repeated attempt or a retry, either of which would spoil the counts below.
  pumpFor(1s);
  EXPECT_EQ(logged("Bildschirm WEITER (WEITER): Umleitung zu localhost blockiert"), 1);
  EXPECT_EQ(w->status().recoveries, 0);
  EXPECT_NE(w->status().phase, Phase::running);
}

TEST_F(PlayerWindowGui, AHungPageHasItsWebProcessEndedAndRecovers) {
  server.script("GET", "/screen/EING4NG",
                {200, "<html><body><script>for (;;) {}</script></body></html>", "text/html"});
  auto w = open(kUUID1, "EING4NG");
  ASSERT_TRUE(pumpUntil([&] { return server.requestsTo("GET", "/screen/EING4NG").size() == 1; }));
  // The request has arrived, but the page still needs real time to receive the answer and enter
  // its endless loop.
  pumpFor(1s);
  // The watchdog acts within this call, so its message can be checked without pumping. The end of
  // the process is reported by WebKit and needs the main loop.
  clock.advance(PlayerWindow::kWatchdog);
  EXPECT_EQ(
      logged("Player-Seite konnte nicht vollständig geladen werden – Webprozess wird beendet"), 1);
  ASSERT_TRUE(pumpUntil(
      [&] { return logged("Webprozess unerwartet beendet – erneuter Versuch in 3 s") == 1; }));
  clock.advance(3s);
  ASSERT_TRUE(pumpUntil([&] { return running(w); }));
  EXPECT_EQ(w->status().recoveries, 1);
}

// Both pages come from the same server and so share an origin; separate website data is what keeps
// their storage apart. Each page finds its own key and null for the other's.
TEST_F(PlayerWindowGui, TwoScreensKeepTheirLocalStorageApart) {
  auto a = open(kUUID1, "AAA", "schluessel-a");
  auto b = open(kUUID2, "BBB", "schluessel-b");
  ASSERT_TRUE(pumpUntil([&] { return running(a) && running(b); }));
  const std::string read =
      "return [localStorage.getItem('kivora.device_code'),"
      " localStorage.getItem('kivora.device_key.AAA'),"
      " localStorage.getItem('kivora.device_key.BBB')];";
  EXPECT_EQ(page(kUUID1, read), R"(["AAA","schluessel-a",null])");
  EXPECT_EQ(page(kUUID2, read), R"(["BBB",null,"schluessel-b"])");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "Webdaten" / kUUID1));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "Webdaten" / kUUID2));
}

}  // namespace
