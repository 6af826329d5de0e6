#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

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

// Two small numbered videos of 1 s, written once.
struct Videos {
  testsupport::TempDir dir;
  std::string a, b;
  Videos() {
    stagetest::writeNumberedVideo(dir / "a.mp4", platform::media::Codec::h264, 160, 96, 30, 30, 0);
    stagetest::writeNumberedVideo(dir / "b.mp4", platform::media::Codec::h264, 160, 96, 30, 30,
                                  100);
    a = testsupport::readFile(dir / "a.mp4");
    b = testsupport::readFile(dir / "b.mp4");
  }
};
Videos& videos() {
  static Videos* v = new Videos();
  return *v;
}

Json page(const std::string& id, const std::string& url, double seconds) {
  return {{"id", id},
          {"name", "Seite " + id},
          {"duration_sec", seconds},
          {"prerender", {{"url", url}, {"seconds", 1}}}};
}

class NativeScreenTest : public testing::Test {
 protected:
  NativeScreenTest() {
    manual.setWall(std::chrono::system_clock::now());
    fake.addFile("/media/a.mp4", videos().a, "video/mp4");
    fake.addFile("/media/b.mp4", videos().b, "video/mp4");
    fake.account().screens[kCode] = {
        {"rev", "1"},
        {"pages", Json::array({page("p-1", "/media/a.mp4", 4), page("p-2", "/media/b.mp4", 3)})}};
  }

  std::unique_ptr<NativeScreen> make(std::string base = "") {
    NativeScreen::Config c{kCode, kKey,      base.empty() ? fake.base() : base, "dev-1", "Eingang",
                           1080,  tmp.path()};
    auto s = std::make_unique<NativeScreen>(c, stage, local, log);
    s->onPlay = [this] { calls.push_back("play"); };
    s->onBlack = [this] { calls.push_back("black"); };
    s->onLive = [this] { calls.push_back("live"); };
    return s;
  }

  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = testsupport::kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(500), true);
    }
    return done();
  }
  void settle(std::chrono::milliseconds d = std::chrono::milliseconds(200)) {
    runUntil([] { return false; }, d);
  }
  std::vector<testsupport::RecordedRequest> polls() {
    return fake.requestsTo("GET", "/api/screen/" + kCode);
  }
  // Advances virtual time to the next poll and waits for its request.
  void nextPoll() {
    const auto before = polls().size();
    manual.advance(std::chrono::seconds(10));
    ASSERT_TRUE(runUntil([&] { return polls().size() > before; }));
    settle();
  }
  bool logged(const std::string& text) {
    for (const auto& e : log.entries()) {
      if (e.text == text) return true;
    }
    return false;
  }
  void startPlaying(NativeScreen& s) {
    s.start();
    ASSERT_TRUE(runUntil([&] { return s.shown() == Shown::play; })) << s.lastError();
  }

  async::ManualClock manual;
  async::ScopedClock scoped{manual};
  FakeServer fake;
  testsupport::TempDir tmp;
  core::Log log{tmp / "log"};
  playback::LocalVideos local{tmp / "Seitenvideos"};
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
  EXPECT_FALSE(first.queryItem("rev"));
  EXPECT_FALSE(first.queryItem("pvs"));
  EXPECT_EQ(first.header("X-Device-Key"), kKey);
  EXPECT_EQ(first.header("Accept"), "application/json");
  // Nothing cached: the web player shows while the files come, then the stage.
  EXPECT_EQ(calls, (std::vector<std::string>{"live", "play"}));
  EXPECT_TRUE(fs::exists(screen->videos() / "a.mp4"));
  EXPECT_TRUE(fs::exists(screen->videos() / "b.mp4"));
  EXPECT_FALSE(fs::exists(screen->videos() / "a.mp4.teil"));
  auto stored = Json::parse(testsupport::readFile(screen->folder() / "screen.json"));
  EXPECT_EQ(stored["code"], kCode);
  EXPECT_EQ(stored["rev"], "1");
  EXPECT_EQ(stored["pages"].size(), 2u);
  EXPECT_TRUE(logged("Eingang: lade a.mp4 (1/2)"));
  EXPECT_TRUE(logged("Eingang: spielt 2 Seite(n) direkt (ohne Browser), Runde 7.0 s"));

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

  fake.script("GET", path, ScriptedReply::json(200, {{"status", "wartung"}}));
  nextPoll();
  EXPECT_EQ(screen->shown(), Shown::live);
  nextPoll();
  EXPECT_FALSE(polls().back().queryItem("rev"));
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::play; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"live", "play", "live", "play", "live", "play"}));
}

TEST_F(NativeScreenTest, AnAcceptedEmptyListHaltsTheStageForTheWebPlayer) {
  auto screen = make();
  startPlaying(*screen);
  fake.account().screens[kCode] = {{"rev", "2"}, {"pages", Json::array()}};
  nextPoll();
  EXPECT_EQ(screen->shown(), Shown::live);
  EXPECT_FALSE(stage.playing());
  EXPECT_FALSE(stage.plan());
}

TEST_F(NativeScreenTest, FailedDownloadsStoreNothingButAFailedClipIsSkipped) {
  auto screen = make();
  fake.account().screens[kCode]["pages"][1]["prerender"]["url"] = "/media/fehlt.mp4";
  screen->start();
  ASSERT_TRUE(runUntil([&] { return !screen->lastError().empty(); }));
  settle();
  EXPECT_EQ(screen->lastError(), "Laden: fehlt.mp4: HTTP 404");
  EXPECT_TRUE(logged("Eingang: Laden: fehlt.mp4: HTTP 404"));
  EXPECT_FALSE(fs::exists(screen->folder() / "screen.json"));
  EXPECT_FALSE(fs::exists(screen->videos() / "fehlt.mp4.teil"));
  EXPECT_EQ(screen->shown(), Shown::live);

  Json clip = {{"url", "/media/keinclip.mp4"}, {"to", "p-2"}, {"seconds", 1}};
  fake.account().screens[kCode] = {
      {"rev", "3"},
      {"pages", Json::array({page("p-1", "/media/a.mp4", 4), page("p-2", "/media/b.mp4", 3)})}};
  fake.account().screens[kCode]["pages"][0]["prerender"]["clip"] = clip;
  nextPoll();
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::play; })) << screen->lastError();
  EXPECT_FALSE(fs::exists(screen->videos() / "keinclip.mp4"));
}

TEST_F(NativeScreenTest, AStoppedDownloadIsAFailureAndLeavesNoFile) {
  auto screen = make();
  ScriptedReply stall;
  stall.body = videos().a;
  stall.contentType = "video/mp4";
  stall.stall = true;
  fake.script("GET", "/media/a.mp4", stall);
  screen->start();
  // Half the file arrives, then nothing. It is written beside the video under a name of the
  // transfer's own ("a.mp4.teil" and a suffix) until it is whole.
  auto halfArrived = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(screen->videos(), ec)) {
      if (entry.path().filename().string().starts_with("a.mp4.teil") &&
          entry.file_size(ec) == videos().a.size() / 2) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(runUntil(halfArrived));
  settle();
  manual.advance(std::chrono::seconds(16));  // no byte for 15 s
  ASSERT_TRUE(runUntil([&] { return logged("Eingang: Laden: a.mp4: Zeitüberschreitung"); }));
  // The half never became the video and is not left behind; a later poll may fetch the whole
  // file again.
  EXPECT_FALSE(halfArrived());
  std::error_code ec;
  if (fs::exists(screen->videos() / "a.mp4", ec)) {
    EXPECT_EQ(fs::file_size(screen->videos() / "a.mp4", ec), videos().a.size());
  }
}

TEST_F(NativeScreenTest, CachedPagesPlayWithoutTheServerAndAForeignStateIsIgnored) {
  {
    auto screen = make();
    startPlaying(*screen);
    screen->stop();
  }
  // The network is gone: the cached list plays at once and stays playing.
  calls.clear();
  auto offline = make("http://127.0.0.1:1");
  offline->start();
  ASSERT_TRUE(runUntil([&] { return offline->shown() == Shown::play; }));
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(offline->shown(), Shown::play);
  EXPECT_FALSE(offline->lastError().empty());
  offline->stop();
  offline.reset();

  // A state file of another screen code is ignored as a whole.
  auto stored = Json::parse(testsupport::readFile(tmp / "Wiedergabe" / "dev-1" / "screen.json"));
  stored["code"] = "ANDERS";
  testsupport::writeFile(tmp / "Wiedergabe" / "dev-1" / "screen.json", stored.dump());
  calls.clear();
  auto foreign = make("http://127.0.0.1:1");
  EXPECT_EQ(foreign->state(), (Json{{"code", kCode}}));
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
  stage.halt();
  settle(std::chrono::milliseconds(1500));
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(screen->shown(), Shown::play);
}

TEST_F(NativeScreenTest, TheThirdFailureDeletesDownloadsButNoLocalVideo) {
  // One page plays a video rendered here.
  const std::string key = "0123456789abcdef-00000001";
  testsupport::writeFile(tmp / "Seitenvideos" / (key + ".teil"), videos().a);
  local.commit(key, std::nullopt);
  Json localPage = page("p-3", "/media/a.mp4", 3);
  localPage["prerender_local"] = {{"key", key}, {"seconds", 1}};
  fake.account().screens[kCode]["pages"].push_back(localPage);
  auto screen = make();
  startPlaying(*screen);
  // b.mp4 breaks; a changed list makes the stage start again.
  testsupport::writeFile(screen->videos() / "b.mp4", "kaputt");
  fake.account().screens[kCode]["rev"] = "2";
  fake.account().screens[kCode]["pages"][0]["duration_sec"] = 5;
  nextPoll();
  ASSERT_TRUE(runUntil([&] { return !screen->lastError().empty(); }));
  manual.advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil(
      [&] { return logged("Eingang: Wiedergabe direkt: " + screen->lastError() + " (2)"); }));
  manual.advance(std::chrono::seconds(4));
  ASSERT_TRUE(runUntil([&] { return screen->shown() == Shown::live; }));
  // The broken file is named, whether it failed before or while its first picture loaded.
  EXPECT_NE(screen->lastError().find("b.mp4: "), std::string::npos) << screen->lastError();
  EXPECT_FALSE(fs::exists(screen->videos() / "a.mp4"));
  EXPECT_FALSE(fs::exists(screen->videos() / "b.mp4"));
  EXPECT_TRUE(fs::exists(tmp / "Seitenvideos" / (key + ".mp4")));
  auto stored = Json::parse(testsupport::readFile(screen->folder() / "screen.json"));
  EXPECT_EQ(stored["rev"], "");
}

// Wall sync: small drifts trim the rate, two far ones in a row jump ahead by the learnt lead.
TEST_F(NativeScreenTest, WallSyncTrimsTheRateOrJumps) {
  using namespace std::chrono;
  const double anchor =
      std::floor(duration<double, std::milli>(manual.wallNow().time_since_epoch()).count() - 1000);
  auto& reply = fake.account().screens[kCode];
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
    auto p = stage.cyclePosition();
    ASSERT_TRUE(p);
    manual.setWall(system_clock::time_point(duration_cast<system_clock::duration>(
        duration<double, std::milli>(anchor + (*p + drift) * 1000))));
  };
  screen->nudge();  // the first step only settles
  struct Row {
    double drift, rate;
  };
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
  ASSERT_TRUE(runUntil([&] { return stage.playing(); }));
  screen->nudge();
  screen->nudge();  // two steps settle after a jump
  setDrift(0.1);
  screen->nudge();  // still behind after the jump: aim further ahead next time
  EXPECT_NEAR(screen->seekLead(), 0.2, 0.002);
}

TEST(NativeScreenNames, FolderNamesAndHeights) {
  EXPECT_EQ(NativeScreen::folderName("dev-1"), "dev-1");
  EXPECT_EQ(NativeScreen::folderName("3f2504e0-4f89-11d3-9a0c-0305e82c3301"),
            "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  for (const char* unsafe : {"..", ".", "a/b", "", "../../etc", "ä"}) {
    const std::string name = NativeScreen::folderName(unsafe);
    EXPECT_TRUE(name.starts_with("id-")) << unsafe;
    EXPECT_EQ(name.size(), 19u);
  }
  EXPECT_EQ(NativeScreen::folderName(std::string(65, 'a')).substr(0, 3), "id-");
  EXPECT_NE(NativeScreen::folderName("a/b"), NativeScreen::folderName("a/c"));
  struct Row {
    int shortSide;
    std::optional<int> renderMax;
    int height;
  };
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
