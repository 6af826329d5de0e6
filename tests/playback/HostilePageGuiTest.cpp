// A hostile page in a real player window: huge messages, a flood of them, a frame of another
// origin, forced downloads and video requests in the wrong form. Whatever the page does, the
// main loop stays responsive, the log stays bounded, no file lands and the store keeps its
// video.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "playback/FakePlayers.h"
#include "playback/PlayerGui.h"
#include "playback/PlayerWindow.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"

namespace {

using namespace std::chrono_literals;
using playback::PlayerWindow;
using Phase = playback::PlayerStatus::Phase;
using testsupport::pumpUntil;

const std::string kID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kKey = "0123456789abcdef-01234567";
const std::string kSaved = "vistaro-angriff.bin";  // what a download would be saved as
constexpr const char* kMessageWorld = "quorvel";

// The longest the main thread was kept from its loop, seen by a timer every 10 ms: the
// lateness of each tick, counted only as far as the main thread itself was busy meanwhile (its
// own processor time), so a loaded machine that merely runs the process late does not count.
class StallProbe {
 public:
  StallProbe() {
    last_ = now();
    source_ = g_timeout_add(kTick, &StallProbe::tick, this);
  }
  ~StallProbe() { g_source_remove(source_); }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  std::chrono::milliseconds worst() const { return std::chrono::milliseconds(worstMs_); }

 private:
  static constexpr guint kTick = 10;
  struct Times {
    std::int64_t wallMs;
    std::int64_t busyMs;
  };
  static Times now() {
    timespec busy{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &busy);
    return {g_get_monotonic_time() / 1000, busy.tv_sec * 1000 + busy.tv_nsec / 1'000'000};
  }
  static gboolean tick(gpointer data) {
    auto* self = static_cast<StallProbe*>(data);
    Times t = now();
    std::int64_t late = t.wallMs - self->last_.wallMs - kTick;
    std::int64_t busy = t.busyMs - self->last_.busyMs;
    self->worstMs_ = std::max(self->worstMs_, std::min(late, busy));
    self->last_ = t;
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  Times last_{};
  std::int64_t worstMs_ = 0;
};

std::string hostilePage(const std::string& foreign) {
  return R"HTML(<!doctype html><html><body><p id="code">FEIND</p><script>
var FOREIGN = ')HTML" +
         foreign + R"HTML(', KEY = ')HTML" + kKey + R"HTML(', SAVED = ')HTML" + kSaved +
         R"HTML(';
function post(m) { try { window.webkit.messageHandlers.quorvel.postMessage(m); } catch (e) {} }
function pause(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
function heard(what) {
  return new Promise(function (resolve) {
    window.addEventListener('message', function (e) { if (e.data === what) { resolve(); } });
  });
}
window.schritt = async function (name) {
  if (name === 'riesig') {
    var big = 'x'.repeat(16 * 1024 * 1024);
    for (var i = 0; i < 4; i++) { post(big); post({ t: 'error', m: big }); }
  } else if (name === 'flut') {
    for (var i = 0; i < 3000; i++) { setTimeout(function () { throw new Error('Flut'); }, 0); }
    for (var k = 0; k < 20000; k++) { post({ t: 'error', m: 'Flut direkt' }); }
    await pause(200);
  } else if (name === 'fremd') {
    var loaded = heard('fremd geladen');
    var frame = document.createElement('iframe');
    frame.src = FOREIGN + '/fremd';
    document.body.appendChild(frame);
    await loaded;
  } else if (name === 'download') {
    var frame = document.createElement('iframe');
    frame.src = '/anhang';
    document.body.appendChild(frame);
    var a = document.createElement('a');
    a.href = '/anhang-link';
    a.download = SAVED;
    document.body.appendChild(a);
    a.click();
  } else if (name === 'video') {
    var address = window.QUORVELLocal.videos[KEY];
    var wrong = [address.replace('.mp4', '.txt'), address.replace('.mp4', ''),
                 'quorvel-video://v/' + KEY + '.txt', 'quorvel-video://v/' + KEY + '.mov'];
    for (var j = 0; j < wrong.length; j++) {
      try { await fetch(wrong[j], { mode: 'no-cors', cache: 'no-store' }); } catch (e) {}
    }
  }
  return name;
};
</script></body></html>)HTML";
}

// The page of another origin, in a frame: it posts to the handler and throws.
constexpr const char* kForeignFrame = R"HTML(<!doctype html><html><body><script>
for (var i = 0; i < 50; i++) {
  try { webkit.messageHandlers.quorvel.postMessage({ t: 'error', m: 'fremd' }); } catch (e) {}
}
setTimeout(function () { throw new Error('fremd geworfen'); }, 0);
setTimeout(function () { parent.postMessage('fremd geladen', '*'); }, 50);
</script></body></html>)HTML";

std::string attachment() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"" +
         kSaved + "\"\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhallo";
}

// Where a download would land: the home folder and the download folder.
std::vector<std::filesystem::path> savedFiles() {
  std::vector<std::filesystem::path> found;
  for (const char* dir : {g_get_home_dir(), g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)}) {
    if (!dir) continue;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().filename().string().rfind("vistaro-angriff", 0) == 0) {
        found.push_back(entry.path());
      }
    }
  }
  return found;
}

void removeSavedFiles() {
  for (const auto& file : savedFiles()) std::filesystem::remove(file);
}

// One step of the page, and what the program itself posts in the messaging world meanwhile (as
// a misled script of its own would).
struct Step {
  const char* name;
  const char* fromWorld;
};

const Step kSteps[] = {
    {"riesig",
     "var long = 'x'.repeat(4096); var wide = { t: 'error', m: 'breit' }; "
     "for (var i = 0; i < 20; i++) { wide['f' + i] = i; } "
     "var h = webkit.messageHandlers.quorvel; h.postMessage(long); "
     "h.postMessage({ t: 'error', m: long }); h.postMessage([{ t: 'error', m: 'Liste' }]); "
     "h.postMessage(wide); h.postMessage({ t: 'error', m: { tief: 'tief' } }); return 1;"},
    {"flut",
     "for (var i = 0; i < 5000; i++) { webkit.messageHandlers.quorvel.postMessage("
     "{ t: 'error', m: 'Flut aus der Welt' }); } return 1;"},
    {"fremd", nullptr},
    {"download", nullptr},
    {"video", nullptr},
};

class HostilePageGui : public testing::TestWithParam<Step>, protected testsupport::PlayerGuiWorld {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    removeSavedFiles();
    videos.setRenderMax(1080);
    std::ofstream(videos.directory() / (kKey + ".teil")) << std::string(1000, 'v');
    videos.commit(kKey, std::nullopt);
    // Another origin: the same server under another name.
    const std::string port = server.base().substr(server.base().rfind(':') + 1);
    server.script("GET", "/screen/FEIND",
                  {200, hostilePage("http://localhost:" + port), "text/html"});
    server.addFile("/fremd", kForeignFrame, "text/html");
    server.scriptRaw("GET", "/anhang", attachment());
    server.scriptRaw("GET", "/anhang-link", attachment());
  }
  void TearDown() override { removeSavedFiles(); }

  std::string run(const std::string& body, const std::string& world = "") {
    return testsupport::runTask(testsupport::pageScript(players.views.at(kID), body, true, world),
                                20s);
  }
  std::int64_t lastLogID() {
    auto entries = log.entries();
    return entries.empty() ? 0 : entries.back().id;
  }
};

INSTANTIATE_TEST_SUITE_P(Schritte, HostilePageGui, testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HostilePageGui, NothingThePageDoesStallsTheProgramWritesAFileOrFloodsTheLog) {
  const Step step = GetParam();
  core::Assignment a;
  a.displayKey = "display";
  a.deviceID = kID;
  a.deviceCode = "FEIND";
  a.name = "Bildschirm FEIND";
  auto w = openPlayer(a, std::nullopt, 640, 360);
  ASSERT_TRUE(pumpUntil([&] { return w->status().phase == Phase::running; }));
  const std::int64_t before = lastLogID();

  StallProbe probe;
  EXPECT_EQ(run("return await window.schritt(" + nlohmann::json(step.name).dump() + ");"),
            nlohmann::json(step.name).dump());
  if (step.fromWorld) run(step.fromWorld, kMessageWorld);

  // Messages are handled in the order posted: once a marker from the messaging world has come
  // through (in a new second, so the rate bound lets it pass), everything before it has too.
  clock.advance(1s);
  run("webkit.messageHandlers.quorvel.postMessage({ t: 'fps', v: 42.5 }); return 1;",
      kMessageWorld);
  ASSERT_TRUE(pumpUntil([&] { return w->status().fps == 42.5; }));
  if (std::string(step.name) == "download") {
    // The frame's response has come (the link's download may end before it asks); a download
    // would be under way by now: give it time to write.
    ASSERT_TRUE(pumpUntil([&] { return server.requestsTo("GET", "/anhang").size() == 1; }));
    testsupport::pumpFor(1s);
  }

  EXPECT_LT(probe.worst(), 100ms);
  const auto entries = log.entries();
  std::size_t added = 0;
  for (const auto& e : entries) {
    if (e.id <= before) continue;
    ++added;
    EXPECT_LT(e.text.size(), 400u) << e.text.substr(0, 200);
    EXPECT_EQ(e.text.find("fremd"), std::string::npos) << e.text;
  }
  EXPECT_EQ(lastLogID() - before, std::int64_t(added));  // nothing pushed out of memory
  EXPECT_LE(added, PlayerWindow::kErrorLines + 2);
  // Only the flood's own page errors are logged, and only the first few of them.
  EXPECT_EQ(testsupport::logCount(log, "JavaScript-Fehler"),
            std::string(step.name) == "flut" ? int(PlayerWindow::kErrorLines) : 0);
  EXPECT_EQ(testsupport::logCount(log, "Seite sendet zu viele Nachrichten – überzählige verworfen"),
            std::string(step.name) == "flut" ? 1 : 0);
  EXPECT_TRUE(savedFiles().empty());
  EXPECT_TRUE(videos.known().contains(kKey));
  EXPECT_EQ(w->status().phase, Phase::running);
}

}  // namespace
