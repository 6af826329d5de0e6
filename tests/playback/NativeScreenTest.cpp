/*
 * Runs the native playback of one screen against a fake HTTP server and checks what it shows,
 * reports, requests and leaves on disk. The fixture puts a page list and video bytes on the
 * server, and make() builds a screen that uses the fixture's stage, local videos and log and
 * records its callbacks in calls. Timers follow a manual clock that the tests advance, while
 * waiting for replies and pictures pumps the GLib main loop in real time, so a test alternates
 * between advancing and pumping. Screens made with the same device ID share a folder, which is how
 * several tests start a second screen from what the first one stored.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "async/Clock.h"
#include "core/Log.h"
#include "playback/LocalVideos.h"
#include "playback/NativeScreen.h"
#include "playback/NativeStage.h"
#include "playback/NumberedVideo.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using playback::NativeScreen;
using Shown = playback::NativeScreen::Shown;
using testsupport::FakeServer;
using testsupport::Json;
using testsupport::ScriptedReply;

const std::string kCode = "EING4NG";
const std::string kKey = "device-key-eingang";

// Two small numbered videos of 1 s and one of 10 s, written once.
struct Videos {
  testsupport::TempDir dir;
  std::string a, b, c;
  // At 30 frames per second, the 300 frames of c.mp4 last 10 s and the 30 frames of a.mp4 and
  // b.mp4 last 1 s each.
  Videos() {
    stagetest::writeNumberedVideo(dir / "c.mp4", platform::media::Codec::h264, 160, 96, 30, 300,
                                  200);
    c = testsupport::readFile(dir / "c.mp4");
    stagetest::writeNumberedVideo(dir / "a.mp4", platform::media::Codec::h264, 160, 96, 30, 30, 0);
    stagetest::writeNumberedVideo(dir / "b.mp4", platform::media::Codec::h264, 160, 96, 30, 30,
                                  100);
    a = testsupport::readFile(dir / "a.mp4");
    b = testsupport::readFile(dir / "b.mp4");
  }
};
Videos& videos() {
  // The static is initialised on the first call only, so the encoding runs once per process. Later
  // tests get the same object and must not change its strings.
  static Videos* v = new Videos();
  return *v;
}

// Sorts the names because directory order is not fixed and the tests compare whole vectors. The
// error_code overloads keep a missing folder from throwing; the result is then empty.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The local file of a test video served under "/media/<name>.mp4".
std::string file(const std::string& name) {
  // Uses the playback library's own naming function, so the expected names follow any change to
  // it.
  return playback::videoFileName("/media/" + name + ".mp4");
}

// The seconds argument is the page's time in the round, not the length of its video, which is
// stated as 1 s. Pages of 4 s and 3 s therefore make the logged round of 7.0 s.
Json page(const std::string& id, const std::string& url, double seconds) {
  return {{"id", id},
          {"name", "Seite " + id},
          {"duration_sec", seconds},
          {"prerender", {{"url", url}, {"seconds", 1}}}};
}

class NativeScreenTest : public testing::Test {
 protected:
  NativeScreenTest() {
    // Starts the manual wall at the real time; the wall tests later take their anchor from
    // wallNow().
    manual.setWall(std::chrono::system_clock::now());
    fake.addFile("/media/a.mp4", videos().a, "video/mp4");
    fake.addFile("/media/b.mp4", videos().b, "video/mp4");
    fake.addFile("/media/c.mp4", videos().c, "video/mp4");
    fake.account().screens[kCode] = {
        {"rev", "1"},
        {"pages", Json::array({page("p-1", "/media/a.mp4", 4), page("p-2", "/media/b.mp4", 3)})}};
  }

  // An empty base means the fake server. The device ID picks the folder under "Wiedergabe", so a
  // second screen with the default ID finds the first one's screen.json and videos, while a new ID
  // starts with nothing stored. The screen works with the fixture's stage, local videos and log,
  // so it must be gone before the fixture is.
  std::unique_ptr<NativeScreen> make(std::string base = "", std::string deviceID = "dev-1") {
    NativeScreen::Config c{kCode, kKey,      base.empty() ? fake.base() : base, deviceID, "Eingang",
                           1080,  tmp.path()};
    auto s = std::make_unique<NativeScreen>(c, stage, local, log);
    // Set before the caller can call start(), so the first switch is recorded too. Tests compare
    // the order of these entries.
    s->onPlay = [this] { calls.push_back("play"); };
    s->onBlack = [this] { calls.push_back("black"); };
    s->onLive = [this] { calls.push_back("live"); };
    return s;
  }

  // Pumps the default main context until done() holds or the time is up. The limit uses the real
  // steady clock, because the manual one stands still while this loop runs. done() is asked once
  // more at the end, so a condition met by the last iteration still counts.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = testsupport::kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // The iteration does not block and returns false when it dispatched nothing. Only then does
      // the loop sleep for half a millisecond, which avoids spinning without delaying events that
      // are ready.
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(500), true);
    }
    return done();
  }
  // The condition never holds, so this pumps for the whole time. It gives late work the chance to
  // show up before a test claims that nothing changed.
  void settle(std::chrono::milliseconds d = std::chrono::milliseconds(200)) {
    runUntil([] { return false; }, d);
  }
  std::vector<testsupport::RecordedRequest> polls() {
    return fake.requestsTo("GET", "/api/screen/" + kCode);
  }
  // Advances virtual time to the next poll and waits for its request.
  void nextPoll() {
    // Counts before advancing, since the advance itself may trigger the request. The recorded
    // request only proves that the poll was sent; settle() then pumps on so that its reply is
    // handled. A failing ASSERT leaves just this helper, not the calling test.
    const auto before = polls().size();
    manual.advance(std::chrono::seconds(10));
    ASSERT_TRUE(runUntil([&] { return polls().size() > before; }));
    settle();
  }
  // Compares the whole text of an entry, so a message with a different count or error does not
  // match.
  bool logged(const std::string& text) {
    for (const auto& e : log.entries()) {
      if (e.text == text) return true;
    }
    return false;
  }
  void startPlaying(NativeScreen& s) {
    // With an empty folder this includes the downloads; with a stored list and its files it plays
    // from those.
    s.start();
    ASSERT_TRUE(runUntil([&] { return s.shown() == Shown::play; })) << s.lastError();
  }

  // Members are built in this order and destroyed in reverse. The manual clock and its scope
  // therefore come first and outlast the server, the log and the stage.
  async::ManualClock manual;
  async::ScopedClock scoped{manual};
  FakeServer fake;
  testsupport::TempDir tmp;
  core::Log log{tmp / "log"};
  playback::LocalVideos local{tmp / "Seitenvideos"};
  // The probe takes the frames and does nothing with them; its size of 160 by 96 equals that of
  // the test videos.
  playback::NativeStage stage{[] {
    platform::stage::PresentationOptions o;
    o.probe = [](const platform::stage::ProbeFrame&) {};
    o.probeWidth = 160;
    o.probeHeight = 96;
    return o;
  }()};
  std::vector<std::string> calls;
};

TEST_F(NativeScreenTest, FirstStartDownloadsThenPlaysAndPollsWithTheRevision) {
  auto screen = make();
  screen->start();
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::play; })) << screen->lastError();
  auto first = polls().at(0);
  EXPECT_EQ(first.queryItem("pv"), "1");
  EXPECT_EQ(first.queryItem("pvw"), "1");
  EXPECT_EQ(first.queryItem("pvh"), "1080");
  // Nothing is stored or playing at the first poll, so it carries neither a revision nor pvs. Both
  // appear in the second poll below.
  EXPECT_FALSE(first.queryItem("rev"));
  EXPECT_FALSE(first.queryItem("pvs"));
  EXPECT_EQ(first.header("X-Device-Key"), kKey);
  EXPECT_EQ(first.header("Accept"), "application/json");
  // Nothing cached: the web player shows while the files come, then the stage.
  EXPECT_EQ(calls, (std::vector<std::string>{"live", "play"}));
  EXPECT_TRUE(fs::exists(screen->videos() / file("a")));
  EXPECT_TRUE(fs::exists(screen->videos() / file("b")));
  EXPECT_FALSE(fs::exists(screen->videos() / (file("a") + ".teil")));
  auto stored = Json::parse(testsupport::readFile(screen->folder() / "screen.json"));
  EXPECT_EQ(stored["code"], kCode);
  EXPECT_EQ(stored["rev"], "1");
  EXPECT_EQ(stored["pages"].size(), 2u);
  EXPECT_TRUE(logged("Eingang: lade " + file("a") + " (1/2)"));
  EXPECT_TRUE(logged("Eingang: spielt 2 Seite(n) direkt (ohne Browser), Runde 7.0 s"));

  // The generation grows when the stage starts a plan again, so an equal number after the poll
  // proves that playback was not interrupted.
  const auto generation = stage.generation();
  nextPoll();
  auto second = polls().back();
  EXPECT_EQ(second.queryItem("rev"), "1");
  EXPECT_EQ(second.queryItem("pvs"), "avf_vt_hw_60_60_1080_h264_0");
  EXPECT_EQ(stage.generation(), generation);  // "unchanged" restarts nothing
  EXPECT_EQ(screen->shown(), Shown::play);
}

TEST_F(NativeScreenTest, RefusalsFallBackAndForgetTheRevisionOtherStatusesKeepPlaying) {
  auto screen = make();
  startPlaying(*screen);
  const std::string path = "/api/screen/" + kCode;
  // A scripted reply answers one request. The poll after it gets the server's normal answer again,
  // which is what lets the screen recover further down.
  fake.script("GET", path, ScriptedReply::json(500, {{"error", "kaputt"}}));
  nextPoll();
  EXPECT_EQ(screen->lastError(), "Server 500");
  EXPECT_EQ(screen->shown(), Shown::play);

  fake.script("GET", path, ScriptedReply::json(404, {{"error", "device_not_found"}}));
  nextPoll();
  EXPECT_EQ(screen->lastError(), "Server 404");
  EXPECT_EQ(screen->shown(), Shown::live);
  // The next poll asks for the whole list and plays it again from the files at hand.
  nextPoll();
  EXPECT_FALSE(polls().back().queryItem("rev"));
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::play; }));

  // A reply of 200 can be a refusal too: this one carries a status and no pages, and it has the
  // same effect as the 404.
  fake.script("GET", path, ScriptedReply::json(200, {{"status", "wartung"}}));
  nextPoll();
  EXPECT_EQ(screen->shown(), Shown::live);
  nextPoll();
  EXPECT_FALSE(polls().back().queryItem("rev"));
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::play; }));
  // The three pairs are the first start, the 404 and the status reply. The 500 adds no entry
  // because it left the stage playing.
  EXPECT_EQ(calls, (std::vector<std::string>{"live", "play", "live", "play", "live", "play"}));
}

TEST_F(NativeScreenTest, AnAcceptedEmptyListHaltsTheStageForTheWebPlayer) {
  auto screen = make();
  startPlaying(*screen);
  // The revision has to change together with the pages; with the old one the server would answer
  // "unchanged" and the empty list would never arrive.
  fake.account().screens[kCode] = {{"rev", "2"}, {"pages", Json::array()}};
  nextPoll();
  EXPECT_EQ(screen->shown(), Shown::live);
  EXPECT_FALSE(stage.playing());
  EXPECT_FALSE(stage.plan());
}

TEST_F(NativeScreenTest, FailedDownloadsStoreNothingButAFailedClipIsSkipped) {
  auto screen = make();
  // Only the second page's address is broken. The first video can be fetched, yet the list as a
  // whole must not be stored, or a later start would find pages without their files.
  fake.account().screens[kCode]["pages"][1]["prerender"]["url"] = "/media/fehlt.mp4";
  screen->start();
  ASSERT_TRUE(runUntil([&] { return !screen->lastError().empty(); }));
  settle();
  EXPECT_EQ(screen->lastError(), "Laden: " + file("fehlt") + ": HTTP 404");
  EXPECT_TRUE(logged("Eingang: Laden: " + file("fehlt") + ": HTTP 404"));
  EXPECT_FALSE(fs::exists(screen->folder() / "screen.json"));
  EXPECT_FALSE(fs::exists(screen->videos() / (file("fehlt") + ".teil")));
  EXPECT_EQ(screen->shown(), Shown::live);

  // The server has no such file, so the clip fails with a 404 while both page videos load. Unlike
  // a missing page video, this does not keep the list from playing.
  Json clip = {{"url", "/media/keinclip.mp4"}, {"to", "p-2"}, {"seconds", 1}};
  fake.account().screens[kCode] = {
      {"rev", "3"},
      {"pages", Json::array({page("p-1", "/media/a.mp4", 4), page("p-2", "/media/b.mp4", 3)})}};
  fake.account().screens[kCode]["pages"][0]["prerender"]["clip"] = clip;
  nextPoll();
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::play; })) << screen->lastError();
  EXPECT_FALSE(fs::exists(screen->videos() / file("keinclip")));
}

TEST_F(NativeScreenTest, AStoppedDownloadIsAFailureAndLeavesNoFile) {
  auto screen = make();
  ScriptedReply stall;
  stall.body = videos().a;
  stall.contentType = "video/mp4";
  stall.stall = true;
  // Only the first request stalls; a later one gets the complete file that the fixture added.
  fake.script("GET", "/media/a.mp4", stall);
  screen->start();
  // Half the file arrives, then nothing. It is written beside the video under a name of the
  // transfer's own (its file name with ".teil" and a suffix) until it is whole.
  auto halfArrived = [&] {
    // The error_code overload yields an empty range while the folder does not exist yet, so the
    // check can run from the very start.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(screen->videos(), ec)) {
      if (entry.path().filename().string().starts_with(file("a") + ".teil") &&
          entry.file_size(ec) == videos().a.size() / 2) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(runUntil(halfArrived));
  settle();
  manual.advance(std::chrono::seconds(16));  // no byte for 15 s
  ASSERT_TRUE(
      runUntil([&] { return logged("Eingang: Laden: " + file("a") + ": Zeitüberschreitung"); }));
  // The half never became the video and is not left behind; a later poll may fetch the whole
  // file again.
  EXPECT_FALSE(halfArrived());
  std::error_code ec;
  // The 16 s step is longer than the 10 s that nextPoll() uses, so a new poll may already have
  // fetched the video. The file may therefore exist, but only at its full size.
  if (fs::exists(screen->videos() / file("a"), ec)) {
    EXPECT_EQ(fs::file_size(screen->videos() / file("a"), ec), videos().a.size());
  }
}

TEST_F(NativeScreenTest, CachedPagesPlayWithoutTheServerAndAForeignStateIsIgnored) {
  {
    auto screen = make();
    startPlaying(*screen);
    // Stopped before the next screen takes over the same stage and the same folder.
    screen->stop();
  }
  // The network is gone: the cached list plays at once and stays playing.
  calls.clear();
  // The default device ID leads to the folder that the first screen filled, while the base address
  // is one where no request succeeds. Whatever plays must come from disk.
  auto offline = make("http://127.0.0.1:1");
  offline->start();
  ASSERT_TRUE(runUntil([&] { return offline->shown() == Shown::play; }));
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(offline->shown(), Shown::play);
  EXPECT_FALSE(offline->lastError().empty());
  offline->stop();
  // Destroyed before the state file is edited, so this screen cannot write over the edit.
  offline.reset();

  // A state file of another screen code is ignored as a whole.
  auto stored = Json::parse(testsupport::readFile(tmp / "Wiedergabe" / "dev-1" / "screen.json"));
  stored["code"] = "ANDERS";
  testsupport::writeFile(tmp / "Wiedergabe" / "dev-1" / "screen.json", stored.dump());
  calls.clear();
  auto foreign = make("http://127.0.0.1:1");
  // Checked before start(), so the constructor has already read the stored state and dropped it.
  // The revision and pages go along with the foreign code, not just the code.
  EXPECT_EQ(foreign->state(), playback::ScreenState{});
  foreign->start();
  ASSERT_TRUE(runUntil([&] { return foreign->shown() == Shown::live; }));
}

// A start that a halt superseded (the window gave the stage to another screen) reports
// nothing.
TEST_F(NativeScreenTest, ASupersededStartReportsNothing) {
  {
    auto screen = make();
    startPlaying(*screen);
    screen->stop();
  }
  calls.clear();
  auto screen = make();
  screen->start();  // cached playback starts at once; the server answers "unchanged"
  // The main loop has not run since start(), so the start is still under way when the stage is
  // taken from it. Its outcome can only arrive during the settle() that follows, which is longer
  // than usual for that reason.
  stage.halt();
  settle(std::chrono::milliseconds(1500));
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(screen->shown(), Shown::play);
}

TEST_F(NativeScreenTest, TheThirdFailureDeletesDownloadsButNoLocalVideo) {
  // One page plays a video rendered here.
  const std::string key = "0123456789abcdef-00000001";
  // The rendered file is put down under ".teil", and commit() turns it into the ".mp4" that the
  // end of this test looks for.
  testsupport::writeFile(tmp / "Seitenvideos" / (key + ".teil"), videos().a);
  local.commit(key, std::nullopt);
  Json localPage = page("p-3", "/media/a.mp4", 3);
  // The page names both a server video and a local one, so the clean-up has a local file in play
  // that it must spare.
  localPage["prerender_local"] = {{"key", key}, {"seconds", 1}};
  fake.account().screens[kCode]["pages"].push_back(localPage);
  auto screen = make();
  startPlaying(*screen);
  // b.mp4 breaks; a changed list makes the stage start again.
  testsupport::writeFile(screen->videos() / file("b"), "kaputt");
  fake.account().screens[kCode]["rev"] = "2";
  // The new duration makes the plan differ from the one playing, and the new revision above makes
  // the server send it. Without a new start the stage would not open the broken file.
  fake.account().screens[kCode]["pages"][0]["duration_sec"] = 5;
  nextPoll();
  ASSERT_TRUE(runUntil([&] { return !screen->lastError().empty(); }));
  // The first retry comes 2 s after the first failure and the second one 4 s after the next. The
  // third failure in a row ends the attempts and brings back the web player.
  manual.advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil(
      [&] { return logged("Eingang: Wiedergabe direkt: " + screen->lastError() + " (2)"); }));
  manual.advance(std::chrono::seconds(4));
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::live; }));
  // The broken file is named, whether it failed before or while its first picture loaded.
  EXPECT_NE(screen->lastError().find(file("b") + ": "), std::string::npos) << screen->lastError();
  // The downloads go as a group: a.mp4 was intact and is deleted with b.mp4. The committed local
  // video stays, as it does not come from the server's downloads.
  EXPECT_FALSE(fs::exists(screen->videos() / file("a")));
  EXPECT_FALSE(fs::exists(screen->videos() / file("b")));
  EXPECT_TRUE(fs::exists(tmp / "Seitenvideos" / (key + ".mp4")));
  auto stored = Json::parse(testsupport::readFile(screen->folder() / "screen.json"));
  // An emptied revision makes the next poll ask for the whole list. With "2" still stored the
  // server would answer "unchanged" and the deleted files would not come back.
  EXPECT_EQ(stored["rev"], "");
}

// Wall sync: small drifts trim the rate, two far ones in a row jump ahead by the learnt lead.
TEST_F(NativeScreenTest, WallSyncTrimsTheRateOrJumps) {
  using namespace std::chrono;
  // A whole number of milliseconds, one second or slightly more before the current wall time, so
  // the shared cycle has already begun.
  const double anchor =
      std::floor(duration<double, std::milli>(manual.wallNow().time_since_epoch()).count() - 1000);
  auto& reply = fake.account().screens[kCode];
  // This screen is the right half of a canvas 160 wide: it starts at 80 and is 80 wide. The index
  // counts from zero, so index 1 of 2 is logged as "Wand 2/2".
  reply["viewport"] = {{"x", 80},         {"y", 0},         {"w", 80},    {"h", 96},
                       {"canvas_w", 160}, {"canvas_h", 96}, {"index", 1}, {"count", 2}};
  reply["sync"] = {{"anchor_ms", anchor}};
  auto screen = make();
  startPlaying(*screen);
  EXPECT_TRUE(logged("Eingang: spielt 2 Seite(n) direkt (ohne Browser), Runde 7.0 s, Wand 2/2"));
  for (int i = 0; i < 3; ++i) screen->clock().addSample(1e12, 1e12, 1e12);  // offset 0, locked
  ASSERT_TRUE(screen->clock().locked());
  // Puts the wall `drift` seconds ahead of what the stage shows.
  auto setDrift = [&](double drift) {
    // Reads the position anew on each call, because a drift counts from what the stage shows at
    // that moment. With the stage at 2.5 s and a drift of 0.02, the wall is set to anchor + 2520
    // ms, so the stage is 20 ms behind. Call nudge() straight afterwards.
    auto p = stage.cyclePosition();
    ASSERT_TRUE(p);
    manual.setWall(system_clock::time_point(duration_cast<system_clock::duration>(
        duration<double, std::milli>(anchor + (*p + drift) * 1000))));
  };
  screen->nudge();  // the first step only settles
  struct Row {
    double drift, rate;
  };
  // The stage runs faster when behind (+20 ms gives 1.002), slower when ahead (-20 ms gives
  // 0.998), and at normal speed for 10 ms. The order of the rows matters: 0.5 s is a first far
  // measurement and changes no rate, and the 0.05 s after it breaks the series, so the next far
  // one below counts as the first again.
  for (Row r :
       std::vector<Row>{{0.02, 1.002}, {-0.02, 0.998}, {0.01, 1.0}, {0.5, 1.0}, {0.05, 1.002}}) {
    setDrift(r.drift);
    screen->nudge();
    EXPECT_NEAR(stage.rate(), r.rate, 1e-6) << r.drift;
  }
  EXPECT_NEAR(screen->wallDriftMs(), 50, 2);
  const auto generation = stage.generation();
  setDrift(0.5);
  screen->nudge();
  EXPECT_EQ(stage.generation(), generation);  // one far measurement is tolerated
  setDrift(0.5);
  screen->nudge();
  EXPECT_NEAR(stage.rate(), 1.0, 1e-6);
  bool jumped = false;
  for (const auto& e : log.entries()) jumped |= e.text.ends_with("– Sprung (Vorlauf 150 ms)");
  EXPECT_TRUE(jumped);
  // The jump starts the stage anew and takes effect later, so the settling steps must wait until
  // it plays.
  ASSERT_TRUE(runUntil([&] { return stage.playing(); }));
  screen->nudge();
  screen->nudge();  // two steps settle after a jump
  setDrift(0.1);
  screen->nudge();  // still behind after the jump: aim further ahead next time
  // The logged lead was 150 ms and the stage still lags by 0.1 s. The lead rises by 0.05 s, half
  // of what was left, to 0.2 s.
  EXPECT_NEAR(screen->seekLead(), 0.2, 0.002);
}

// A start whose cached list lacks its files asks for the whole list: the cached revision
// would only bring "unchanged".
TEST_F(NativeScreenTest, ACachedListWithoutItsFilesFetchesTheWholeListAtStart) {
  {
    auto screen = make();
    startPlaying(*screen);
    screen->stop();
  }
  std::error_code ec;
  // Only the videos go; screen.json stays with its pages and revision, which is the mismatch under
  // test.
  for (const auto& name : {file("a"), file("b")})
    fs::remove(tmp / "Wiedergabe" / "dev-1" / "videos" / name, ec);
  const auto before = polls().size();
  calls.clear();
  auto screen = make();
  screen->start();
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::play; })) << screen->lastError();
  ASSERT_GT(polls().size(), before);
  // The count taken before the start is the index of this screen's first poll. That one must
  // already lack the revision, not just a later one.
  EXPECT_FALSE(polls()[before].queryItem("rev"));
  EXPECT_EQ(calls, (std::vector<std::string>{"live", "play"}));
}

// Videos downloaded before file names told addresses apart keep playing under their new
// names, without a download; a plain name that two addresses share is not trusted.
TEST_F(NativeScreenTest, VideosUnderTheirFormerNamesPlayWithoutADownload) {
  {
    auto screen = make();
    startPlaying(*screen);
    screen->stop();
  }
  const fs::path videos = tmp / "Wiedergabe" / "dev-1" / "videos";
  // Puts each file back under the plain last piece of its address, while the stored list stays as
  // it was.
  for (const char* name : {"a", "b"})
    fs::rename(videos / file(name), videos / (std::string(name) + ".mp4"));
  fake.clearRequests();
  calls.clear();
  auto screen = make();
  screen->start();
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::play; })) << screen->lastError();
  // No "live" comes first, so the files were found at once and not after a visit to the web
  // player. The folder listing below shows that they were renamed, not copied.
  EXPECT_EQ(calls, (std::vector<std::string>{"play"}));
  EXPECT_TRUE(fake.requestsTo("GET", "/media/a.mp4").empty());
  EXPECT_EQ(namesIn(videos), (std::vector<std::string>{file("a"), file("b")}));
}

// A wall display whose plan begins with an intro: the wall's time is measured from the plan,
// intro included, also after a jump dropped the intro from what plays.
TEST_F(NativeScreenTest, AWallWithAnIntroStaysInPlaceAfterAJump) {
  using namespace std::chrono;
  const double anchor =
      std::floor(duration<double, std::milli>(manual.wallNow().time_since_epoch()).count() - 1000);
  auto& reply = fake.account().screens[kCode];
  // The loop runs from 0.2 s to 0.8 s of the video, so the first 0.2 s play once as an intro. That
  // intro is the single entry in the plan's prefix.
  reply["pages"] = Json::array({page("p-1", "/media/a.mp4#loop=0.2,0.8", 4)});
  reply["viewport"] = {{"x", 80},         {"y", 0},         {"w", 80},    {"h", 96},
                       {"canvas_w", 160}, {"canvas_h", 96}, {"index", 1}, {"count", 2}};
  reply["sync"] = {{"anchor_ms", anchor}};
  auto screen = make();
  startPlaying(*screen);
  ASSERT_TRUE(stage.plan());
  ASSERT_EQ(stage.plan()->prefix.size(), 1u);
  const double intro = 0.2;
  for (int i = 0; i < 3; ++i) screen->clock().addSample(1e12, 1e12, 1e12);
  auto setDrift = [&](double drift) {
    auto p = stage.cyclePosition();
    ASSERT_TRUE(p);
    // The cycle position leaves out the intro, so it is added here. At position 1.0 s with a drift
    // of 0.3, the wall is set to anchor + 1500 ms.
    manual.setWall(system_clock::time_point(duration_cast<system_clock::duration>(
        duration<double, std::milli>(anchor + (intro + *p + drift) * 1000))));
  };
  screen->nudge();  // settles
  setDrift(0.3);
  screen->nudge();
  setDrift(0.3);
  screen->nudge();  // the second far measurement jumps
  ASSERT_TRUE(runUntil([&] { return stage.playing(); }));
  EXPECT_EQ(stage.plan()->prefix.size(), 1u);
  screen->nudge();
  screen->nudge();
  setDrift(0);
  screen->nudge();
  // Had the jump made the screen forget the intro, the measured drift would be off by about 200
  // ms, far outside the tolerance of 30.
  EXPECT_NEAR(screen->wallDriftMs(), 0, 30);
}

// A jump that cannot start is reported like any failure, and the plan starts again.
TEST_F(NativeScreenTest, AFailedJumpIsReportedAndPlaybackGoesOn) {
  using namespace std::chrono;
  const double anchor =
      std::floor(duration<double, std::milli>(manual.wallNow().time_since_epoch()).count() - 1000);
  auto& reply = fake.account().screens[kCode];
  Json longPage = page("p-1", "/media/c.mp4", 10);
  // page() states 1 s, but c.mp4 lasts 10 s. With the full length the 10 s page needs no repeats.
  longPage["prerender"]["seconds"] = 10;
  reply["pages"] = Json::array({longPage});
  reply["viewport"] = {{"x", 80},         {"y", 0},         {"w", 80},    {"h", 96},
                       {"canvas_w", 160}, {"canvas_h", 96}, {"index", 1}, {"count", 2}};
  reply["sync"] = {{"anchor_ms", anchor}};
  auto screen = make();
  startPlaying(*screen);
  for (int i = 0; i < 3; ++i) screen->clock().addSample(1e12, 1e12, 1e12);
  settle(std::chrono::milliseconds(500));  // every reader of the 10 s cycle is open
  // The video breaks under its name; what already reads it goes on, a new reader fails.
  const fs::path video = screen->videos() / file("c");
  testsupport::writeFile(tmp / "kaputt", "kein Video");
  // The rename swaps the directory entry and leaves the old file's data to whoever has it open.
  // Writing into the file in place would also break the playback that is still running.
  fs::rename(tmp / "kaputt", video);
  auto setDrift = [&](double drift) {
    auto p = stage.cyclePosition();
    ASSERT_TRUE(p);
    manual.setWall(system_clock::time_point(duration_cast<system_clock::duration>(
        duration<double, std::milli>(anchor + (*p + drift) * 1000))));
  };
  screen->nudge();
  setDrift(0.5);
  screen->nudge();
  setDrift(0.5);
  screen->nudge();
  auto reported = [&] {
    for (const auto& e : log.entries()) {
      // The count in brackets is the number of the failure, so "(1)" shows that the failed jump
      // starts the same series of retries as a failed start.
      if (e.text.starts_with("Eingang: Wiedergabe direkt: ") && e.text.ends_with("(1)"))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(runUntil(reported));
  // Once the file is whole again, the retry plays the plan.
  testsupport::writeFile(tmp / "heil", videos().c);
  fs::rename(tmp / "heil", video);
  // Taken before the retry is due, so the wait below cannot be satisfied by a playback that was
  // already running.
  const auto generation = stage.generation();
  manual.advance(seconds(2));
  ASSERT_TRUE(runUntil([&] { return stage.generation() > generation && stage.playing(); }));
  EXPECT_EQ(screen->shown(), Shown::play);
}

// Resident memory of this process in bytes.
std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  // Both values count memory pages, and the first is read just to reach the second. If the file
  // cannot be read, the result is 0.
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Replies of a hostile or broken server, each against a screen of its own: what the servers
// recorded (no device key elsewhere, which downloads were asked for), and the program's
// memory and folder afterwards.
TEST_F(NativeScreenTest, HostileRepliesLeakNoKeyAndHoldNothing) {
  // This server has a host of its own, so a redirect to it leaves the first server's origin.
  FakeServer other(0, "127.0.0.2");
  other.addFile("/media/a.mp4", videos().a, "video/mp4");
  const std::string pollPath = "/api/screen/" + kCode;
  auto downloads = [&](const std::string& path) { return fake.requestsTo("GET", path).size(); };
  auto listOf = [](std::string rev, std::vector<Json> pages) {
    return Json{{"rev", rev}, {"pages", pages}};
  };
  // arrange prepares the server before the screen exists, and check runs after start(). A failed
  // ASSERT in either leaves only that function, so the clean-up at the end of the loop still runs.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    // Runs the started screen and checks it.
    std::function<void(NativeScreen&)> check;
  };
  const std::vector<Case> cases = {
      {"a poll redirected to another origin is not followed",
       [&] {
         // One redirect for each of the three polls: the one at the start and two from nextPoll().
         // None is left over to answer the next case.
         for (int i = 0; i < 3; ++i) {
           fake.scriptRaw("GET", pollPath,
                          testsupport::rawreply::redirect(302, other.base() + "/steal/" + kCode));
         }
       },
       [&](NativeScreen& s) {
         ASSERT_TRUE(runUntil([&] { return s.lastError() == "Server 302"; }));
         nextPoll();
         nextPoll();
         EXPECT_EQ(s.lastError(), "Server 302");
         EXPECT_EQ(polls().size(), 3u);
         EXPECT_TRUE(other.requests().empty());
       }},
      {"a video redirected to another origin comes without the key",
       [&] {
         fake.redirect("/media/weg.mp4", other.base() + "/media/a.mp4");
         fake.account().screens[kCode] = listOf("1", {page("p-1", "/media/weg.mp4", 4)});
       },
       [&](NativeScreen& s) {
         ASSERT_TRUE(runUntil([&] { return s.shown() == Shown::play; })) << s.lastError();
         // The one request proves that the redirect was followed, so the missing key is not just a
         // missing request. The stored file is named after the address in the list, not after the
         // target.
         ASSERT_EQ(other.requests().size(), 1u);
         EXPECT_FALSE(other.requests()[0].header("X-Device-Key"));
         EXPECT_EQ(namesIn(s.videos()), (std::vector<std::string>{file("weg")}));
       }},
      {"a list beyond the page bound is refused",
       [&] {
         // Every page names the same valid video, so the number of pages is the reason for the
         // refusal. It has to come before any download starts.
         std::vector<Json> pages;
         for (int i = 0; i < 4000; ++i) {
           pages.push_back(page("p-" + std::to_string(i), "/media/a.mp4", 1e6));
         }
         fake.account().screens[kCode] = listOf("9", pages);
       },
       [&](NativeScreen& s) {
         ASSERT_TRUE(runUntil([&] { return !s.lastError().empty(); }));
         nextPoll();
         EXPECT_EQ(s.lastError(), "Seitenliste nicht lesbar: 4000 Seiten, höchstens 1000");
         EXPECT_EQ(downloads("/media/a.mp4"), 0u);
         EXPECT_EQ(s.shown(), Shown::live);
       }},
      {"a list beyond the segment bound is refused",
       [&] {
         std::vector<Json> pages;
         // Fifty pages are within the bound of 1000. But each lasts a million seconds with a video
         // of 1 s, so a single page would already need far more than 20000 repeats.
         for (int i = 0; i < 50; ++i) {
           pages.push_back(page("p-" + std::to_string(i), "/media/a.mp4", 1e6));
         }
         fake.account().screens[kCode] = listOf("9", pages);
       },
       [&](NativeScreen& s) {
         ASSERT_TRUE(runUntil([&] { return !s.lastError().empty(); }));
         nextPoll();
         EXPECT_EQ(s.lastError(), "Seitenliste nicht lesbar: mehr als 20000 Abschnitte");
         EXPECT_EQ(downloads("/media/a.mp4"), 0u);
       }},
      {"a newer list supersedes a trickling download",
       [&] {
         fake.scriptTrickle("GET", "/media/a.mp4", std::chrono::milliseconds(20), 1 << 20);
         fake.account().screens[kCode] = listOf("1", {page("p-1", "/media/a.mp4", 4)});
       },
       [&](NativeScreen& s) {
         const auto before = fake.trickledBytes();
         // Waits until a few bytes have arrived, so the new list meets a download that is really
         // running. The byte count is compared with an earlier reading, not with zero.
         ASSERT_TRUE(runUntil([&] { return fake.trickledBytes() > before + 3; }));
         fake.account().screens[kCode] = listOf("2", {page("p-2", "/media/b.mp4", 4)});
         nextPoll();
         ASSERT_TRUE(runUntil([&] { return s.shown() == Shown::play; })) << s.lastError();
         EXPECT_EQ(downloads("/media/b.mp4"), 1u);
         EXPECT_EQ(namesIn(s.videos()), (std::vector<std::string>{file("b")}));
         EXPECT_TRUE(logged("Eingang: neue Seitenliste – laufende Downloads abgebrochen"));
       }},
      {"addresses that end alike are two files",
       [&] {
         fake.addFile("/eins/video.mp4", videos().a, "video/mp4");
         fake.addFile("/zwei/video.mp4", videos().b, "video/mp4");
         // Has the same bytes as the video under "/zwei/", so only the address can tell the two
         // files apart.
         fake.addFile("/drei/video.mp4", videos().b, "video/mp4");
         fake.account().screens[kCode] =
             listOf("1", {page("p-1", "/eins/video.mp4", 4), page("p-2", "/zwei/video.mp4", 3)});
       },
       [&](NativeScreen& s) {
         ASSERT_TRUE(runUntil([&] { return s.shown() == Shown::play; })) << s.lastError();
         EXPECT_EQ(downloads("/eins/video.mp4"), 1u);
         EXPECT_EQ(downloads("/zwei/video.mp4"), 1u);
         EXPECT_EQ(namesIn(s.videos()).size(), 2u);
         // A changed address with the same last piece is fetched anew.
         fake.account().screens[kCode] =
             listOf("2", {page("p-1", "/drei/video.mp4", 4), page("p-2", "/zwei/video.mp4", 3)});
         nextPoll();
         ASSERT_TRUE(runUntil([&] { return downloads("/drei/video.mp4") == 1u; }));
         ASSERT_TRUE(runUntil([&] { return s.state().rev == "2"; }));
         // The file from "/eins/" is gone because the new list no longer names it. namesIn()
         // sorts, so the expected pair must be in the order of the file names.
         EXPECT_EQ(namesIn(s.videos()),
                   (std::vector<std::string>{playback::videoFileName("/drei/video.mp4"),
                                             playback::videoFileName("/zwei/video.mp4")}));
       }},
      {"a file that is no video waits before it is fetched again",
       [&] {
         // The download itself succeeds; the stage is the first to find that the file holds no
         // video.
         fake.addFile("/media/text.mp4", "Dies ist kein Video.\n", "text/plain");
         fake.account().screens[kCode] = listOf("1", {page("p-1", "/media/text.mp4", 4)});
       },
       [&](NativeScreen& s) {
         // Reads lastError() again on each pass, since every failure may replace it, and waits for
         // the log entry with exactly this error and number.
         auto failed = [&](int n) {
           return runUntil([&] {
             return !s.lastError().empty() &&
                    logged("Eingang: Wiedergabe direkt: " + s.lastError() + " (" +
                           std::to_string(n) + ")");
           });
         };
         ASSERT_TRUE(failed(1));
         manual.advance(std::chrono::seconds(2));
         ASSERT_TRUE(failed(2));
         manual.advance(std::chrono::seconds(4));
         ASSERT_TRUE(
             runUntil([&] { return logged("Eingang: Videos werden in 60 s neu geladen"); }));
         EXPECT_NE(s.lastError().find("kein lesbares Video"), std::string::npos) << s.lastError();
         for (const auto& e : log.entries()) {
           EXPECT_EQ(e.text.find("appears"), std::string::npos) << e.text;
         }
         // Four polls make 40 s, still within the wait of 60 s, so the count stays at one
         // download. The further 30 s below bring it to 70 s and allow the second.
         for (int i = 0; i < 4; ++i) nextPoll();
         EXPECT_EQ(downloads("/media/text.mp4"), 1u);
         EXPECT_TRUE(namesIn(s.videos()).empty());
         // Later it is tried again.
         manual.advance(std::chrono::seconds(30));
         ASSERT_TRUE(runUntil([&] { return downloads("/media/text.mp4") == 2u; }));
       }},
      {"the longest name has room for its partial files",
       [&] {
         // With ".mp4" this last piece is 255 bytes long, the usual limit for a file name on
         // Linux. Used as it is, it would leave no room for ".teil" and a suffix, so the stored
         // name has to be shorter.
         const std::string path = "/media/" + std::string(251, 'v') + ".mp4";
         fake.addFile(path, videos().a, "video/mp4");
         fake.account().screens[kCode] = listOf("1", {page("p-1", path, 4)});
       },
       [&](NativeScreen& s) {
         ASSERT_TRUE(runUntil([&] { return s.shown() == Shown::play; })) << s.lastError();
         ASSERT_EQ(namesIn(s.videos()).size(), 1u);
         EXPECT_LE(namesIn(s.videos())[0].size(), playback::kMaxVideoFileName);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The requests are cleared so that each case counts its own. The log is not, so a message that
    // a case waits for must not be one that an earlier case wrote.
    fake.clearRequests();
    other.clearRequests();
    c.arrange();
    // Measured before the screen exists and compared while it still runs, so memory that it holds
    // counts too.
    const auto memory = residentBytes();
    // A new device ID gives each case an empty folder, so no stored list or video from an earlier
    // case can play.
    auto screen = make("", "fall-" + std::to_string(++n));
    screen->start();
    c.check(*screen);
    // Nothing grew beyond a small plan's worth.
    EXPECT_LT(residentBytes() - memory, std::int64_t{150} << 20);
    // No partial file outlives the screen.
    const fs::path folder = screen->videos();
    screen->stop();
    screen.reset();
    for (const auto& name : namesIn(folder)) {
      EXPECT_EQ(name.find(".teil"), std::string::npos) << name;
    }
  }
}

TEST(NativeScreenNames, FolderNamesAndHeights) {
  EXPECT_EQ(NativeScreen::folderName("dev-1"), "dev-1");
  EXPECT_EQ(NativeScreen::folderName("3f2504e0-4f89-11d3-9a0c-0305e82c3301"),
            "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  // None of these may be used as a folder name directly: they are empty, point elsewhere, or hold
  // a slash or a character outside ASCII. Each becomes "id-" plus 16 characters, 19 in all.
  for (const char* unsafe : {"..", ".", "a/b", "", "../../etc", "ä"}) {
    const std::string name = NativeScreen::folderName(unsafe);
    EXPECT_TRUE(name.starts_with("id-")) << unsafe;
    EXPECT_EQ(name.size(), 19u);
  }
  // Every character here is allowed, so the length of 65 alone causes the replacement.
  EXPECT_EQ(NativeScreen::folderName(std::string(65, 'a')).substr(0, 3), "id-");
  EXPECT_NE(NativeScreen::folderName("a/b"), NativeScreen::folderName("a/c"));
  struct Row {
    int shortSide;
    std::optional<int> renderMax;
    int height;
  };
  // Heights below 720 are raised to it, so 600 gives 720. Some values move up to a common height
  // (1030 to 1080, 1400 to 1440), while 900 and 1000 stay as they are. The optional maximum caps
  // the result: 2160 with a limit of 1080 gives 1080.
  for (Row r : std::vector<Row>{{720, {}, 720},
                                {600, {}, 720},
                                {1080, {}, 1080},
                                {2160, {}, 2160},
                                {1000, {}, 1000},
                                {1030, {}, 1080},
                                {900, {}, 900},
                                {1400, {}, 1440},
                                {2160, 1080, 1080}}) {
    EXPECT_EQ(NativeScreen::targetHeight(r.shortSide, r.renderMax), r.height) << r.shortSide;
  }
}

}  // namespace
