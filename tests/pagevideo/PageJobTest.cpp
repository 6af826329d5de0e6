// A page job from its start to its end: what the server hears, what the store keeps and what
// the log says, for every outcome.

#include <atomic>
#include <memory>
#include <thread>

#include "ServiceFixture.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedReply;

const std::string kJob = std::string("/api/prerender/") + kKey;
const std::string kE1 = std::string("/api/prerender/") + kExtra1;
const std::string kE2 = std::string("/api/prerender/") + kExtra2;
const std::string kE3 = std::string("/api/prerender/") + kExtra3;

class PageJobTest : public ServiceFixture {
 protected:
  // Offers one job and lets the loop take it; the run ends, the loop asks again at once and,
  // answered empty, naps until its next step.
  void runJob(const Json& members) {
    offerAndTake(members);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runsEnded());
    ASSERT_TRUE(napsFor(45s));
  }
  // Puts a finished video of the job key into the store.
  void storeVideo() {
    writeFile(stored(std::string(kKey) + ".teil"), smallMp4());
    videos.commit(kKey, server::VideoLoop{1, 4});
  }
  bool leftovers() const {
    for (const char* key : {kKey, kExtra1, kExtra2, kExtra3}) {
      if (std::filesystem::exists(stored(std::string(key) + ".teil"))) return true;
    }
    return false;
  }
};

TEST_F(PageJobTest, OutcomeMatrix) {
  struct Row {
    const char* name;
    bool inStore;
    bool upload;
    std::optional<bool> announceReply;  // the "upload" member of the announcement's reply
    std::vector<std::string> calls;
    const char* finish;  // the end of the finish line
  };
  const std::string up = "PUT " + kJob + "?note=Mac%2C%20ganz";
  const std::string here = "PUT " + kJob + "?note=Mac%2C%20lag%20schon%20hier";
  const std::string loop = "?loop=1.0000,4.0000";
  const std::string local = "POST " + kJob + "/local";
  auto extraUp = [&](const std::string& path) {
    return "PUT " + path + "?note=Mac%2C%20mitgeschrieben";
  };
  auto extraFail = [&](const std::string& path, const std::string& why) {
    return "POST " + path + "/fail " + why;
  };
  const Row rows[] = {
      {"gerechnet, hochladen",
       false,
       true,
       std::nullopt,
       {extraUp(kE1), extraUp(kE2), up},
       "auch hochgeladen)"},
      {"gerechnet, Antwort will Upload",
       false,
       false,
       true,
       {local, extraUp(kE1), extraUp(kE2), up},
       "auch hochgeladen)"},
      {"gerechnet, bleibt hier",
       false,
       false,
       false,
       {local, extraFail(kE1, "bleibt auf diesem Mac"), extraFail(kE2, "bleibt auf diesem Mac")},
       "bleibt auf diesem Rechner)"},
      {"schon hier, hochladen",
       true,
       true,
       std::nullopt,
       {extraFail(kE1, "nicht mitgeschrieben"), extraFail(kE2, "nicht mitgeschrieben"),
        "PUT " + kJob + loop + "&note=Mac%2C%20lag%20schon%20hier"},
       "auch hochgeladen)"},
      {"schon hier, Antwort will Upload",
       true,
       false,
       true,
       {local, extraFail(kE1, "nicht mitgeschrieben"), extraFail(kE2, "nicht mitgeschrieben"),
        "PUT " + kJob + loop + "&note=Mac%2C%20lag%20schon%20hier"},
       "auch hochgeladen)"},
      {"schon hier, bleibt hier",
       true,
       false,
       std::nullopt,
       {local, extraFail(kE1, "bleibt auf diesem Mac"), extraFail(kE2, "bleibt auf diesem Mac")},
       "bleibt auf diesem Rechner)"},
  };
  const std::string finished = "Seitenvideo " + std::string(kKey) + ": fertig (0 s, ";
  const std::string already =
      "Seitenvideo " + std::string(kKey) + ": liegt schon auf diesem Rechner";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server.clearRequests();
    std::filesystem::remove(stored(std::string(kKey) + ".mp4"));
    if (row.inStore) storeVideo();
    if (row.announceReply) {
      server.script("POST", kJob + "/local",
                    ScriptedReply::json(200, {{"upload", *row.announceReply}}));
    } else if (!row.upload) {
      // Not a Boolean: the video stays here.
      server.script("POST", kJob + "/local", ScriptedReply::json(200, {{"upload", "ja"}}));
    }
    const auto done = service->doneCount.get();
    const int renders = fake->calls;
    const int finishes = countLogged(finished + row.finish);
    const int found = countLogged(already);
    runJob({{"upload", row.upload}, {"extra", extras({kExtra1, kExtra2})}});
    EXPECT_EQ(jobCalls(), row.calls);
    EXPECT_EQ(fake->calls, renders + (row.inStore ? 0 : 1));
    EXPECT_EQ(service->doneCount.get(), done + 1);
    EXPECT_EQ(service->lastDone.get()->height, 1080);
    EXPECT_EQ(service->activeCount.get(), 0);
    EXPECT_EQ(countLogged(finished + row.finish), finishes + 1);
    EXPECT_EQ(countLogged(already), found + (row.inStore ? 1 : 0));
    // The video is in the store whatever was delivered; no partial file stays.
    EXPECT_TRUE(videos.known().count(kKey));
    EXPECT_TRUE(std::filesystem::exists(stored(std::string(kKey) + ".mp4")));
    EXPECT_FALSE(leftovers());
  }
}

TEST_F(PageJobTest, RenderedWithLoopNoteAndGeneration) {
  fake->loop = server::VideoLoop{1.5, 8};
  fake->note = "geflickt 2 Blöcke";
  fake->stillFrames = 3;
  fake->patched = true;
  runJob(
      {{"base", {{"url", "/alt.mp4"}, {"layout", Json::object()}, {"loop", "0,8"}, {"gen", 4}}}});
  const std::string note = "geflickt 2 Blöcke, 3 Bilder standen still";
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) + ": " + note));
  EXPECT_TRUE(
      logged("Seitenvideo " + std::string(kKey) + ": Einblendung 1.50 s + Schleife 8.00 s"));
  const auto uploads = server.requestsTo("PUT", kJob);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].queryItem("gen"), "5");
  EXPECT_EQ(uploads[0].queryItem("loop"), "1.5000,8.0000");
  EXPECT_EQ(uploads[0].queryItem("note"), "Mac, " + note);
  EXPECT_EQ(uploads[0].bodySize, smallMp4().size());
  // The render order is the job's.
  EXPECT_EQ(fake->lastJob.width, 1920);
  EXPECT_EQ(fake->lastJob.fps, 30);
  ASSERT_TRUE(fake->lastJob.previous);
  EXPECT_EQ(fake->lastJob.previous->gen, 4);
  EXPECT_EQ(fake->lastJob.previous->url, server.base() + "/alt.mp4");
}

// After every job the allocator's kept memory goes back, on a worker: the trim can hold the
// main loop a tenth of a second after a large job.
TEST_F(PageJobTest, AfterAJobTheAllocatorsMemoryGoesBackOffTheMainLoop) {
  auto returned = std::make_shared<std::atomic<int>>(0);
  auto onMain = std::make_shared<std::atomic<bool>>(false);
  const auto mainThread = std::this_thread::get_id();
  service->returnMemory = [returned, onMain, mainThread] {
    if (std::this_thread::get_id() == mainThread) onMain->store(true);
    returned->fetch_add(1);
  };
  runJob(Json::object());
  ASSERT_TRUE(until([&] { return returned->load() == 1; }));
  EXPECT_FALSE(onMain->load());
}

TEST_F(PageJobTest, Failures) {
  // The render fails: warn line, every extra reported, the job reported with the text.
  fake->fail = "Seite ohne Dauer";
  runJob({{"extra", extras({kExtra1})}});
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) +
                     ": nicht gelungen (Seite ohne Dauer) – der Server übernimmt"));
  EXPECT_EQ(jobCalls(), (std::vector<std::string>{"POST " + kE1 + "/fail Vorlage nicht gelungen",
                                                  "POST " + kJob + "/fail Seite ohne Dauer"}));
  EXPECT_EQ(service->doneCount.get(), 0);
  EXPECT_FALSE(leftovers());

  // A size the encoders cannot take is refused before anything is rendered.
  fake->fail.reset();
  server.clearRequests();
  runJob({{"width", 16000}, {"height", 9000}});
  EXPECT_EQ(fake->calls, 1);
  EXPECT_EQ(jobCalls(), (std::vector<std::string>{"POST " + kJob +
                                                  "/fail Videogröße 16000×9000 nicht möglich"}));

  // The main upload is not wanted: warn line, extras reported, no report for the job; the
  // video stays in the store.
  server.clearRequests();
  server.script("PUT", kJob, ScriptedReply::json(409, {{"error", "prerender_not_wanted"}}));
  runJob({{"extra", extras({kExtra1})}});
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) +
                     ": nicht gelungen (Server will das Video nicht mehr) – der Server übernimmt"));
  EXPECT_EQ(jobCalls(), (std::vector<std::string>{"PUT " + kE1 + "?note=Mac%2C%20mitgeschrieben",
                                                  "PUT " + kJob + "?note=Mac%2C%20ganz"}));
  EXPECT_EQ(service->doneCount.get(), 0);
  EXPECT_TRUE(std::filesystem::exists(stored(std::string(kKey) + ".mp4")));

  // The announcement fails: the code is the text.
  server.clearRequests();
  std::filesystem::remove(stored(std::string(kKey) + ".mp4"));
  server.script("POST", kJob + "/local", ScriptedReply::json(500, {{"error", "kaputt"}}));
  runJob({{"upload", false}});
  EXPECT_EQ(jobCalls(),
            (std::vector<std::string>{"POST " + kJob + "/local", "POST " + kJob + "/fail kaputt"}));
  EXPECT_TRUE(videos.known().count(kKey));
}

// The server is away when a job fails: the warn line says so in German, and the report goes
// out once the server answers again (the next job request), once: a report the server
// answered, even with an error, is not sent again.
TEST_F(PageJobTest, AFailureReportTheServerWasAwayForGoesOutWhenItIsBack) {
  // The loop asks again as soon as the run has ended: the report goes out then, and the server
  // answers it with an error.
  server.scriptRaw("PUT", kJob, "");
  server.scriptRaw("POST", kJob + "/fail", "");
  server.script("POST", kJob + "/fail", ScriptedReply::json(500, {{"error", "server_error"}}));
  runJob({});
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) +
                     ": nicht gelungen (Server nicht erreichbar) – der Server übernimmt"));
  ASSERT_TRUE(until([&] { return jobCalls().size() == 3; }));
  EXPECT_EQ(jobCalls(), (std::vector<std::string>{"PUT " + kJob + "?note=Mac%2C%20ganz",
                                                  "POST " + kJob + "/fail offline",
                                                  "POST " + kJob + "/fail offline"}));

  server.clearRequests();
  const auto asked = asks();
  ASSERT_TRUE(nextStep(45s));
  ASSERT_TRUE(until([&] { return asks() == asked + 1; }));
  ASSERT_TRUE(napsFor(45s));
  testsupport::runLoopUntil([] { return false; }, 100ms);
  EXPECT_TRUE(jobCalls().empty());
}

TEST_F(PageJobTest, TwoOfThreeExtrasUploaded) {
  server.script("PUT", kE3, ScriptedReply::json(500, {{"error", "voll"}}));
  runJob({{"extra", extras({kExtra1, kExtra2, kExtra3})}});
  const std::string note = "?note=Mac%2C%20mitgeschrieben";
  EXPECT_EQ(jobCalls(),
            (std::vector<std::string>{"PUT " + kE1 + note, "PUT " + kE2 + note, "PUT " + kE3 + note,
                                      "POST " + kE3 + "/fail nicht mitgeschrieben",
                                      "PUT " + kJob + "?note=Mac%2C%20ganz"}));
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kExtra3) +
                     ": H.264 nicht hochgeladen (Server antwortet mit Status 500)"));
  EXPECT_EQ(service->doneCount.get(), 1);
  EXPECT_FALSE(leftovers());
}

TEST_F(PageJobTest, TheServerTakesTheJobBackDuringTheRender) {
  server.script("POST", kJob + "/yield", ScriptedReply::json(200, {{"yield", true}}));
  fake->gate = std::make_shared<async::Event>();
  offer({{"extra", extras({kExtra1})}}, true);
  startLoop();
  ASSERT_TRUE(running());
  auto run = service->runs().at(kKey);
  // A second job is asked for and none comes: the next ask waits 15 s.
  ASSERT_TRUE(nextStep(2s));
  ASSERT_TRUE(napsFor(3s));
  const auto asked = asks();
  // Progress asks to yield at most every 4 s: the render began 2 s ago.
  run->renderer->settings().onProgress(2, 10);
  clock.advance(2s);
  run->renderer->settings().onProgress(3, 10);
  EXPECT_EQ(service->phase.get(), Phase::rendering(30, 1080));
  clock.advance(1ms);
  run->renderer->settings().onProgress(4, 10);
  ASSERT_TRUE(until([&] { return run->yielded; }));
  EXPECT_TRUE(run->stop->cancelled());
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) + ": abgegeben, eine Änderung geht vor"));
  const auto yields = server.requestsTo("POST", kJob + "/yield");
  ASSERT_EQ(yields.size(), 1u);
  EXPECT_EQ(yields[0].json(), (Json{{"helper", videos.helperID()}, {"done", 4}, {"of", 10}}));

  // The render ends at once, without waiting for its page.
  ASSERT_TRUE(runsEnded());
  EXPECT_EQ(jobCalls(), (std::vector<std::string>{"POST " + kJob + "/yield",
                                                  "POST " + kE1 + "/fail abgegeben"}));
  EXPECT_EQ(countLogged("Seitenvideo " + std::string(kKey) + ": nicht gelungen"), 0);
  // The loop asks at once.
  EXPECT_TRUE(until([&] { return asks() == asked + 1; }));
}

TEST_F(PageJobTest, APauseRuleStopsARunningRender) {
  fake->gate = std::make_shared<async::Event>();
  offer();
  startLoop();
  ASSERT_TRUE(running());
  auto run = service->runs().at(kKey);
  load.memoryPressure = 4;
  clock.advance(20s);
  run->renderer->settings().onProgress(1, 10);
  EXPECT_FALSE(run->stop->cancelled());  // checked at most every 20 s
  clock.advance(1ms);
  run->renderer->settings().onProgress(0, 0);
  EXPECT_TRUE(run->stop->cancelled());
  EXPECT_EQ(run->percent, 0);
  // The render ends at once, without waiting for its page.
  ASSERT_TRUE(runsEnded());
  EXPECT_TRUE(logged("Seitenvideo " + std::string(kKey) +
                     ": nicht gelungen (abgebrochen) – der Server übernimmt"));
}

}  // namespace
}  // namespace pagevideotest

namespace pagevideotest {
namespace {

TEST_F(PageJobTest, AnUnreadableTransitionPlanGoesBackToTheServerUnlogged) {
  runJob({{"seconds", 0}, {"seam", {{"frames", 30}}}});
  EXPECT_EQ(fake->calls, 0);
  EXPECT_EQ(jobCalls(),
            (std::vector<std::string>{"POST " + kJob + "/fail Übergang: Plan unlesbar"}));
  EXPECT_EQ(countLogged("Seitenvideo "), 0);
  EXPECT_EQ(countLogged("Übergang "), 0);
  EXPECT_EQ(service->doneCount.get(), 0);
}

TEST_F(PageJobTest, TheDemoServerHandsOutAJobForEveryPageOfItsScreen) {
  // The loop asks again at the end of each run: both page jobs, then nothing.
  server.offerPageJobs();
  startLoop();
  ASSERT_TRUE(until([&] { return fake->calls == 2 && service->runs().empty(); }));
  ASSERT_TRUE(napsFor(45s));
  for (const char* page : {"p-1", "p-2"}) {
    const std::string key = testsupport::FakeServer::pageJobKey(page);
    EXPECT_TRUE(videos.known().count(key)) << page;
    EXPECT_EQ(server.requestsTo("PUT", "/api/prerender/" + key).size(), 1u) << page;
  }
  EXPECT_EQ(fake->lastJob.width, 1920);
  EXPECT_EQ(fake->lastJob.fps, 30);
  // The screen now names both videos kept here, under a new revision.
  const auto& screen = server.account().screens.at("EING4NG");
  EXPECT_EQ(screen["rev"], "3");
  for (const auto& page : screen["pages"]) {
    EXPECT_EQ(page["prerender_local"]["key"],
              testsupport::FakeServer::pageJobKey(page["id"].get<std::string>()));
  }
}

}  // namespace
}  // namespace pagevideotest
