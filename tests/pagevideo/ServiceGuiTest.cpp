// The page-video service end to end under Xvfb: a job from the fake server rendered by the
// real renderer on the fixture film page, kept in the local store and uploaded.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "BlockPage.h"
#include "MediaFiles.h"
#include "core/Log.h"
#include "pagevideo/service/PageVideoService.h"
#include "platform/media/VideoReader.h"
#include "playback/LocalVideos.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kKey = "00000000000000aa-0000000a";

int frameCount(const std::string& bytes, const std::filesystem::path& file) {
  {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }
  auto reader = platform::media::VideoReader::open(file, platform::media::PixelFormat::bgra);
  int frames = 0;
  while (reader->next()) ++frames;
  return frames;
}

// A service, not yet started, with its own folder, log and store and a fake server that
// serves the film pages; it plays pages from `playPath` on that server.
struct ServiceSetUp {
  explicit ServiceSetUp(const std::string& playPath) {
    testsupport::addFilmPages(server);
    server.account().maxPollHold = 0ms;
    service = std::make_unique<pagevideo::PageVideoService>(
        api, std::make_unique<core::SystemLoad>(), videos, log);
    // The machine's own load is that of a shared test machine: a calm one is scripted.
    core::LoadSample calm;
    calm.cores = 4;
    calm.memoryTotalGB = 8;
    service->sampleLoad = [calm] { return calm; };
    service->playBase = [this, playPath] { return server.base() + playPath; };
  }

  testsupport::TempDir folder;
  testsupport::FakeServer server;
  core::Log log{folder.path() / "log"};
  playback::LocalVideos videos{folder.path() / "Seitenvideos"};
  server::APIClient api{server.base(), std::string("demo-token")};
  std::unique_ptr<pagevideo::PageVideoService> service;
};

TEST(ServiceGui, AJobIsRenderedKeptAndUploadedAndTheSameJobAgainIsTakenFromTheStore) {
  gtk_init(nullptr, nullptr);
  ServiceSetUp setUp("/");
  auto& [folder, server, log, videos, api, service] = setUp;

  const json job = {{"key", kKey},  {"seconds", 2},
                    {"width", 320}, {"height", 180},
                    {"fps", 10},    {"pages", {pagevideotest::blockPage(2000, 100)}}};
  auto logged = [&](const std::string& text) {
    for (const auto& e : log.entries()) {
      if (e.text.rfind(text, 0) == 0) return true;
    }
    return false;
  };
  const std::string path = std::string("/api/prerender/") + kKey;

  // The same job twice: the loop takes the first at its first step (8 s after the start) and
  // the second as soon as the first has ended.
  server.addPrerenderJob({{"job", job}});
  server.addPrerenderJob({{"job", job}});
  service->start();
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return service->activeCount.get() == 1; }, 30s));
  ASSERT_TRUE(testsupport::runLoopUntil(
      [&] { return service->doneCount.get() == 2 && service->runs().empty(); }, 180s));
  EXPECT_TRUE(logged(std::string("Seitenvideo ") + kKey + ": fertig ("));
  // The renderer's own lines name the job too.
  bool summed = false;
  for (const auto& e : core::Log::shared().entries()) {
    summed |= e.text.rfind(std::string("Seitenvideo ") + kKey + ": 20 Bilder mit 1 Filmseiten in ",
                           0) == 0;
  }
  EXPECT_TRUE(summed);
  EXPECT_TRUE(videos.known().count(kKey));
  auto uploads = server.requestsTo("PUT", path);
  ASSERT_EQ(uploads.size(), 2u);
  ASSERT_EQ(uploads[0].body.size(), uploads[0].bodySize);
  EXPECT_EQ(frameCount(uploads[0].body, folder.path() / "hochgeladen.mp4"), 20);
  EXPECT_EQ(uploads[0].queryItem("note"), "Mac, ganz");
  EXPECT_FALSE(uploads[0].queryItem("gen"));

  // The second is taken from the store.
  EXPECT_TRUE(logged(std::string("Seitenvideo ") + kKey + ": liegt schon auf diesem Rechner"));
  EXPECT_EQ(uploads[1].queryItem("note"), "Mac, lag schon hier");
  EXPECT_FALSE(uploads[1].queryItem("gen"));
  EXPECT_EQ(frameCount(uploads[1].body, folder.path() / "wieder.mp4"), 20);
  EXPECT_EQ(service->doneCount.get(), 2);
  service.reset();
}

// The service's stop ends a running render at once, wherever it waits: on a film page that
// never finishes loading (the renderer would wait half a minute) or on an older video whose
// download stalls (five minutes). The job is reported as failed with "abgebrochen".
TEST(ServiceGui, AStopEndsTheRenderAtOnceWhereverItWaits) {
  gtk_init(nullptr, nullptr);
  struct Row {
    const char* name;
    const char* stalled;  // the request that never completes
    bool patch;
  };
  for (const Row& row : {Row{"Seite lädt", "/langsam/player/film.html", false},
                         Row{"altes Video", "/alt.mp4", true}}) {
    SCOPED_TRACE(row.name);
    ServiceSetUp setUp(row.patch ? "/" : "/langsam/");
    auto& [folder, server, log, videos, api, service] = setUp;
    testsupport::ScriptedReply stalled;
    stalled.contentType = row.patch ? "video/mp4" : "text/html";
    stalled.body = std::string(8192, ' ');
    stalled.stall = true;
    server.script("GET", row.stalled, stalled);

    const json layout = {{"background", "#ffffff"}};
    json job = {
        {"key", kKey},
        {"seconds", 2},
        {"width", 320},
        {"height", 180},
        {"fps", 10},
        {"loop", true},
        {"pages",
         {{{"duration_ms", 2000}, {"intro_ms", 0}, {"loop_ms", 2000}, {"layout", layout}}}}};
    if (row.patch) {
      job["base"] = {
          {"url", "/alt.mp4"}, {"layout", layout}, {"loop", "0.0000,2.0000"}, {"gen", 1}};
    }
    server.addPrerenderJob({{"job", job}});
    service->start();
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return service->activeCount.get() == 1; }, 30s));
    ASSERT_TRUE(testsupport::runLoopUntil(
        [&] { return !server.requestsTo("GET", row.stalled).empty(); }, 60s));
    testsupport::runLoopUntil([] { return false; }, 200ms);
    ASSERT_EQ(service->activeCount.get(), 1);

    const auto stopped = std::chrono::steady_clock::now();
    service->stop();
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return service->runs().empty(); }, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
    const auto fails = server.requestsTo("POST", std::string("/api/prerender/") + kKey + "/fail");
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0].json().value("reason", json()), "abgebrochen");
    EXPECT_FALSE(std::filesystem::exists(videos.directory() / (std::string(kKey) + ".teil")));
    service.reset();
  }
}

}  // namespace
