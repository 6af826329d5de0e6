/*
 * Drives the model service's whole job loop in one process: a fake server hands out jobs and
 * records the requests, a fake engine stands in for the computation, and time moves only when a
 * test advances the manual clock. A test queues jobs or scripts replies, calls start(), then runs
 * the main loop until the server has seen the expected requests. What happened is read back from
 * three places: the recorded requests, the phases collected by a subscription, and the log.
 * Queueing and scripting come before start(), because the first claim goes out without the clock
 * moving.
 */
#include <chrono>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "JobPhotos.h"
#include "ModelFixture.h"
#include "async/Clock.h"
#include "async/Runtime.h"
#include "async/Sleep.h"
#include "core/Log.h"
#include "models3d/ModelService.h"
#include "models3d/PhotoLoader.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/ProcessGroups.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

using models3d::ModelService;
using Kind = ModelService::Phase::Kind;
using testsupport::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNext = "/api/masters/figure-v2/next";

class ModelServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp.path() / "arbeit");
    // Sample ids count from 0 and a job's seq from 1, so id + 1 names the camera the job itself
    // gave. The two sets of cameras then fit almost exactly, which is why the alignment can be
    // expected below 0.1 mm.
    engine->poses = [](const std::vector<fixture::Sample>& samples) {
      std::map<int, models3d::Vec3d> world;
      for (const auto& s : samples) world[s.id] = fixture::cameraAt(s.id + 1);
      return fixture::posesFor(world);
    };
  }
  // The service goes before any other fixture member, since its callbacks hold this and write into
  // phases and memoryReturnedOnMain.
  void TearDown() override { service.reset(); }

  // First called from the initializer of the service member, so before SetUp. Every member it uses
  // has to be declared above that one, and the "arbeit" folder is only created later, which is
  // early enough because nothing is started yet.
  std::unique_ptr<ModelService> makeService() {
    auto s = std::make_unique<ModelService>(
        api, std::make_unique<core::SystemLoad>(temp.path() / "ruhig"), engine, log);
    s->claimName = []() -> async::Task<std::string> { co_return "Schaufenster-PC"; };
    s->temporaryRoot = temp.path() / "arbeit";
    s->returnMemory = [this] { memoryReturnedOnMain.push_back(async::onMainThread()); };
    // The subscription lives as long as phaseLog. A second makeService() replaces it, so phases
    // then goes on with the new service, after the entries of the old one.
    phaseLog = s->phase.subscribe([this](const ModelService::Phase& p) { phases.push_back(p); });
    return s;
  }

  // A job of `count` photos (served, seq 1 …), for `master`.
  Json job(const std::string& master, int count = 8) {
    Json inputs = Json::array();
    for (int s = 1; s <= count; ++s) {
      const std::string path = "/fotos/" + master + "/" + std::to_string(s) + ".jpg";
      // Larger jobs only list addresses. The job of 1001 photos must be turned down before a
      // download, so nothing needs to stand behind its addresses.
      if (count <= 8) server.addFile(path, fixture::photo(s), "image/jpeg");
      inputs.push_back(
          {{"seq", s}, {"url", path}, {"transform", fixture::transformAt(fixture::cameraAt(s))}});
    }
    return {{"masterId", master}, {"inputs", inputs}};
  }

  std::vector<testsupport::RecordedRequest> to(const std::string& method,
                                               const std::string& path) const {
    return server.requestsTo(method, path);
  }
  std::size_t claims() const { return to("POST", kNext).size(); }
  std::size_t idleSets() const {
    std::size_t n = 0;
    // Counts notifications, not changes: idle set twice in a row counts twice. The claim test
    // needs this to see that a further claim has been dealt with.
    for (const auto& p : phases) n += p.kind == Kind::idle ? 1 : 0;
    return n;
  }
  bool logged(const std::string& text) const {
    for (const auto& e : log.entries()) {
      if (e.text == text) return true;
    }
    return false;
  }
  // The server-side record of every call of the job loop, in order (progress reports apart).
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      // rfind with position 0 is a prefix test, so photo downloads under /fotos drop out here.
      // Progress reports are dropped because their number depends on the clock.
      if (r.path.rfind("/api/masters", 0) != 0 || r.path.ends_with("/progress")) continue;
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }
  std::vector<double> progressSent(const std::string& master) const {
    std::vector<double> out;
    for (const auto& r : to("PUT", "/api/masters/" + master + "/figure-v2/progress")) {
      // A report without a progress value turns into -1, which no expected list contains, so it
      // shows up as a mismatch.
      out.push_back(r.json().value("progress", -1.0));
    }
    // Sorting makes the comparison independent of the order in which the reports reached the
    // server. The tests using it therefore check which values were sent, not their sequence.
    std::sort(out.begin(), out.end());
    return out;
  }
  // ASSERT_TRUE returns from this helper only: when the condition does not come true, the failure
  // is recorded with the given text and the calling test carries on.
  void waitFor(const std::function<bool()>& condition, const char* what) {
    ASSERT_TRUE(testsupport::runLoopUntil(condition)) << what;
  }

  // Members are built in this order. The manual clock is put in place first, so what follows, the
  // service included, is created under it.
  async::ManualClock clock;
  async::ScopedClock scoped{clock};
  testsupport::FakeServer server;
  testsupport::TempDir temp;
  core::Log log{temp.path() / "log"};
  server::APIClient api{server.base(), server.account().token};
  std::shared_ptr<fixture::FakeEngine> engine = std::make_shared<fixture::FakeEngine>();
  std::vector<ModelService::Phase> phases;
  async::Subscription phaseLog;
  // Per job, whether the allocator's memory went back on the main thread (written before the
  // loop goes on to its next claim).
  std::vector<bool> memoryReturnedOnMain;
  // Has to stay the last member: its initializer uses the clock, server, log, engine and phase
  // list above.
  std::unique_ptr<ModelService> service = makeService();
};

TEST(ModelServiceTexts, PercentShortIdAndMillimetres) {
  // Rounded to the nearest whole percent and capped at 99: 0.005 is 0.5 % and becomes 1, 0.994
  // becomes 99, while 0.995 would round to 100 and is held at 99. A fraction that is not finite
  // has no percentage.
  const std::vector<std::pair<double, std::optional<std::int64_t>>> percents = {
      {0, 0},
      {0.005, 1},
      {0.994, 99},
      {0.995, 99},
      {1.0, 99},
      {0.4123, 41},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& [fraction, percent] : percents) {
    EXPECT_EQ(ModelService::percentOf(fraction), percent) << fraction;
  }

  EXPECT_EQ(ModelService::shortId("m-5ab"), "m-5ab");
  // Ids longer than eight characters are cut to the first eight, shorter ones stay as they are.
  EXPECT_EQ(ModelService::shortId("0123456789"), "01234567");
  // Characters, not bytes: eight umlauts are sixteen bytes.
  EXPECT_EQ(ModelService::shortId("äöüÄÖÜßé-rest"), "äöüÄÖÜßé");

  // The log's millimetres read the same under a German locale (decimal comma) as without.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // setlocale returns null and changes nothing when the locale is not installed; the values are
  // then checked under the locale already set. The earlier name was copied into a string first,
  // because this call may overwrite the returned buffer.
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // At least one decimal is written, and otherwise as many digits as it takes to read the same
  // double back: 2 gives "2.0", 0.1 + 0.2 keeps its seventeen digits.
  const std::vector<std::pair<double, std::string>> mm = {
      {0, "0.0"}, {2, "2.0"}, {12.3, "12.3"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [value, text] : mm) EXPECT_EQ(ModelService::millimetres(value), text);
  // The locale belongs to the whole process, so tests that run later would otherwise inherit it.
  std::setlocale(LC_ALL, previous.c_str());
  if (!german) GTEST_LOG_(INFO) << "de_DE.UTF-8 fehlt: nur ohne Gebietsschema geprüft";
}

TEST(PhotoBudget, PhotosPastTheBudgetGiveNoData) {
  using models3d::PhotogrammetryCore::PhotoLoader;
  // The address doubles as the size: "1000" yields 1000 bytes, and "fehlt" stands for a photo that
  // cannot be loaded.
  PhotoLoader sized = [](std::string url) -> async::Task<std::optional<std::string>> {
    if (url == "fehlt") co_return std::nullopt;
    co_return std::string(std::stoul(url), 'x');
  };
  // With 2500 bytes: two photos bring the sum to 2000, a third of 1000 would make 3000 and is
  // refused, 500 then fits exactly, and after that even a single byte is too much.
  auto load = models3d::PhotogrammetryCore::withByteBudget(sized, 2500);
  // The sum may reach the budget; a photo that would pass it is left out and does not count.
  const std::vector<std::pair<std::string, bool>> cases = {{"1000", true}, {"fehlt", false},
                                                           {"1000", true}, {"1000", false},
                                                           {"500", true},  {"1", false}};
  // The order of the cases matters, since the wrapped loader carries its sum from one call to the
  // next.
  for (const auto& [url, given] : cases) {
    auto result = testsupport::runTask(load(url));
    EXPECT_EQ(result.has_value(), given) << url;
  }
}

TEST_F(ModelServiceTest, EmptyFailedAndUndecodableClaimsWaitAMinute) {
  // Four ways of getting no usable job, one per claim: an empty answer, a server error, a body
  // that is not JSON, and JSON whose masterId is a number instead of a string.
  server.script("POST", kNext, testsupport::ScriptedReply::empty(204));
  server.script("POST", kNext, testsupport::ScriptedReply::json(500, {{"error", "kaputt"}}));
  server.script("POST", kNext, {200, "{\"job\": kein json"});
  server.script("POST", kNext, testsupport::ScriptedReply::json(200, {{"job", {{"masterId", 7}}}}));
  service->start();
  for (std::size_t k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    // Waiting for the claim alone would be too early: the request is recorded before its answer
    // has been handled. Only the idle that follows shows that the service is done with it; one
    // more idle than claims is expected because one comes before the first claim.
    waitFor([&] { return claims() == k && idleSets() == k + 1; }, "Abruf");
    EXPECT_EQ(service->phase.get(), ModelService::Phase::of(Kind::idle));
    // The wait is pinned from both sides: after 59 s, with the loop drained so that an early claim
    // could come out, the count is unchanged, and one second later the next claim arrives.
    clock.advance(59s);
    async::drainMainLoop();
    EXPECT_EQ(claims(), k);
    clock.advance(1s);
    waitFor([&] { return claims() == k + 1; }, "nächster Abruf nach 60 s");
  }
  EXPECT_EQ(to("POST", kNext).front().json(), (Json{{"helper", "Schaufenster-PC"}}));
  // The numeric masterId must not be turned into text and worked on as job "7".
  EXPECT_TRUE(to("GET", "/api/masters/7/figure").empty());
}

TEST_F(ModelServiceTest, AJobIsComputedReportedAndUploadedThenTheNextClaimFollowsAtOnce) {
  server.account().figureJobs.push_back(job("m-1"));
  service->start();
  // The clock is never advanced here, so a second claim can only come if the loop skips its
  // one-minute wait after a finished job.
  waitFor([&] { return service->lastDone->has_value() && claims() == 2; }, "Auftrag fertig");

  const std::vector<std::string> expected = {
      "POST /api/masters/figure-v2/next",
      "GET /api/masters/m-1/figure",
      "PUT /api/masters/m-1/figure-v2/mesh?by=mac&quality=full",
      "PUT /api/masters/m-1/figure-v2/texture?by=mac&quality=full",
      "PUT /api/masters/m-1/figure-v2?by=mac&quality=full",
      "POST /api/masters/figure-v2/next",
  };
  EXPECT_EQ(calls(), expected);
  const auto record = to("PUT", "/api/masters/m-1/figure-v2").at(0).json();
  EXPECT_EQ(record["triangles"], 800);
  EXPECT_EQ(record["source"], "mac");
  // Measured on the manual clock, which stands still during this test.
  EXPECT_EQ(record["seconds"], 0);
  EXPECT_EQ(record["pipeline"], 3);
  EXPECT_EQ(record["limits"], Json::array({"Gerechnet auf dem Mac (Stufe full)"}));
  EXPECT_LT(record["alignMm"].get<double>(), 0.1);
  EXPECT_GT(to("PUT", "/api/masters/m-1/figure-v2/mesh").at(0).bodySize, 8u);
  // FF D8 are the two bytes every JPEG starts with.
  EXPECT_EQ(to("PUT", "/api/masters/m-1/figure-v2/texture").at(0).body.substr(0, 2), "\xFF\xD8");

  // In no time at all only the first report goes out (the raw fraction), then the final one.
  EXPECT_EQ(progressSent("m-1"), (std::vector<double>{0.15 / 8, 0.97}));
  const auto& done = *service->lastDone.get();
  EXPECT_EQ(done.triangles, 800);
  EXPECT_EQ(done.seconds, 0);
  EXPECT_EQ(done.date, clock.wallNow());
  EXPECT_TRUE(logged("3D-Modell m-1: 8 Fotos, Stufe full"));
  EXPECT_TRUE(logged("3D-Modell m-1 fertig: 800 Dreiecke, Abgleich " +
                     ModelService::millimetres(record["alignMm"].get<double>()) + " mm, 0 s"));

  // Phases: idle, computing from 0 up, uploading, idle.
  std::vector<Kind> kinds;
  // Computing is announced again with each new percentage, so neighbours of the same kind are
  // folded into one before comparing.
  for (const auto& p : phases) {
    if (kinds.empty() || kinds.back() != p.kind) kinds.push_back(p.kind);
  }
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::idle, Kind::computing, Kind::uploading, Kind::idle}));
  std::int64_t highest = 0;
  for (const auto& p : phases) highest = std::max(highest, p.percent);
  // The passes end at 0.95. The final 0.97 goes to the server as a report but does not appear as a
  // percentage of a phase.
  EXPECT_EQ(highest, 95);
  EXPECT_TRUE(fs::is_empty(temp.path() / "arbeit"));
  // The allocator's memory went back once, after the job, off the main loop.
  EXPECT_EQ(memoryReturnedOnMain, std::vector<bool>{false});
}

// A photo that trickles in a byte at a time never falls silent long enough for the idle
// time-out: it is given up once it has taken twice that, and the job ends (here without
// enough photos: its photos go back and the next claim follows).
TEST_F(ModelServiceTest, ATricklingPhotoIsGivenUpAndTheJobEnds) {
  server.account().figureJobs.push_back(job("m-1"));
  server.scriptTrickle("GET", "/fotos/m-1/3.jpg", 20ms, 1000000);
  service->start();
  waitFor([&] { return server.trickledBytes() > 0; }, "Foto tröpfelt");
  const std::string released = "/api/masters/m-1/figure-v2/inputs";
  async::Duration waited{};
  // The 300 s bound ends the loop if the photo is never given up; the checks below then fail
  // instead of the test hanging.
  while (to("DELETE", released).empty() && waited < 300s) {
    // Before the limit, each 10 s step is followed by a wait for at least one new byte. The
    // download thus keeps showing signs of life, and the idle time-out cannot be what ends it.
    const auto before = server.trickledBytes();
    clock.advance(10s);
    waited += 10s;
    // Past the limit only the release is waited for: a byte that trickles in meanwhile on a
    // slow machine must not move the clock on before the service has had its turn.
    testsupport::runLoopUntil([&] {
      return !to("DELETE", released).empty() || (waited < 120s && server.trickledBytes() > before);
    });
  }
  waitFor([&] { return claims() == 2; }, "nächster Auftrag");
  // Given up at 120 s (a byte already on its way may take one more step to notice).
  EXPECT_GE(waited, 120s);
  EXPECT_LE(waited, 130s);
  // Seven of the eight photos are left, one below the minimum.
  EXPECT_TRUE(logged("3D-Modell m-1 nicht gerechnet: tooFewPhotos"));
}

TEST_F(ModelServiceTest, SecondsAreRoundedAndProgressWaitsTwoSecondsAcrossJobs) {
  auto sleeping = std::make_shared<int>(0);
  auto spans = std::make_shared<std::vector<std::chrono::milliseconds>>(
      std::vector<std::chrono::milliseconds>{2400ms, 2500ms});
  // The counter goes up before the sleep, which tells the test that this job's camera pass has
  // been reached. The spans are used in turn: the first job takes 2.4 s, the second 2.5 s.
  engine->posesWork = [sleeping, spans](fs::path) -> async::Task<void> {
    const auto span = spans->at(static_cast<std::size_t>((*sleeping)++));
    co_await async::sleep(span);
  };
  server.account().figureJobs.push_back(job("m-1"));
  server.account().figureJobs.push_back(job("m-1"));
  service->start();
  for (int k = 1; k <= 2; ++k) {
    waitFor([&] { return *sleeping == k; }, "Kameras werden gesucht");
    // Only this sleep uses clock time. The first job therefore ends at 2.4 s and the second at 4.9
    // s, so the two reports of 0.40 are 2.5 s apart.
    clock.advance(spans->at(static_cast<std::size_t>(k - 1)));
    waitFor([&] { return to("PUT", "/api/masters/m-1/figure-v2").size() == std::size_t(k); },
            "hochgeladen");
  }
  const auto records = to("PUT", "/api/masters/m-1/figure-v2");
  // Rounded to the nearest second with halves going up: 2.4 s gives 2, 2.5 s gives 3.
  EXPECT_EQ(records[0].json()["seconds"], 2);
  EXPECT_EQ(records[1].json()["seconds"], 3);
  // First job: the first download report, then the end of the camera pass 2.4 s later (0.40;
  // 0.675 and 0.95 come at once after it), then 0.97. The second job starts when the last
  // report is no 2 s old: its downloads send nothing, the camera pass's end does.
  EXPECT_EQ(progressSent("m-1"), (std::vector<double>{0.15 / 8, 0.4, 0.4, 0.97, 0.97}));
}

TEST_F(ModelServiceTest, FailedJobsAreLoggedAndGiveTheirPhotosBack) {
  struct Case {
    std::string master;
    int photos;
    std::string logLine;
    bool computed;
  };
  // These three masters get a figure so that they fail later on. "m-fehlt" has none and fails at
  // fetching it.
  server.account().figures["m-2"] = server.account().figures["m-1"];
  server.account().figures["m-3"] = server.account().figures["m-1"];
  server.account().figures["m-4"] = server.account().figures["m-1"];
  const std::vector<Case> cases = {
      {"m-fehlt", 8, "3D-Modell m-fehlt: Figur fehlt", false},
      {"m-2", 8, "3D-Modell m-2 nicht gerechnet: APIError(507, speicher_voll)", true},
      {"m-3", 7, "3D-Modell m-3 nicht gerechnet: tooFewPhotos", true},
      {"m-4", 1001, "3D-Modell m-4 nicht gerechnet: zu viele Fotos (1001)", false},
  };
  // The mesh is sent before the texture, so m-2 fails with its mesh already uploaded. That is why
  // it alone has a mesh request below, and still no final record.
  server.script("PUT", "/api/masters/m-2/figure-v2/texture",
                testsupport::ScriptedReply::json(507, {{"error", "speicher_voll"}}));
  for (const auto& c : cases) server.account().figureJobs.push_back(job(c.master, c.photos));
  service->start();
  // The claim after the last job proves that the loop survived all the failures and has finished
  // with every case.
  waitFor([&] { return claims() == cases.size() + 1; }, "alle Aufträge");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.master);
    EXPECT_TRUE(logged(c.logLine));
    const auto released = to("DELETE", "/api/masters/" + c.master + "/figure-v2/inputs");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].query, "by=mac&failed=1");
    EXPECT_TRUE(to("PUT", "/api/masters/" + c.master + "/figure-v2").empty());
    EXPECT_EQ(to("PUT", "/api/masters/" + c.master + "/figure-v2/mesh").size(),
              c.master == "m-2" ? 1u : 0u);
  }
  EXPECT_FALSE(service->lastDone->has_value());
  // Only the jobs with a figure and not too many photos were computed; the 1001 photos were
  // never asked for, nor its figure.
  std::size_t computed = 0;
  for (std::size_t i = 1; i < phases.size(); ++i) {
    // Adds 1 only on entering computing; the percentage updates within one job are neighbours of
    // the same kind and add nothing.
    computed += phases[i].kind == Kind::computing && phases[i - 1].kind != Kind::computing;
  }
  EXPECT_EQ(computed, 2u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.path.find("/fotos/m-4/"), std::string::npos);
  EXPECT_TRUE(to("GET", "/api/masters/m-4/figure").empty());
  EXPECT_EQ(service->phase.get(), ModelService::Phase::of(Kind::idle));
  EXPECT_TRUE(fs::is_empty(temp.path() / "arbeit"));
}

TEST_F(ModelServiceTest, StopMidJobEndsTheEngineRemovesTheFolderAndGivesThePhotosBackOnce) {
  auto group = std::make_shared<pid_t>(0);
  engine->posesWork = fixture::programThatWaits(group);
  server.account().figureJobs.push_back(job("m-1"));
  service->start();
  // A group id of 0 means the program has not started yet. Waiting for all three members makes
  // sure that stop() meets the complete process group, children included.
  waitFor([&] { return *group != 0 && testsupport::livingMembers(*group) == 3; }, "Programm läuft");
  const fs::path folder = engine->record->folder;
  ASSERT_TRUE(fs::exists(folder));

  // stop() switches the phase to off before it returns, while ending the program, removing the
  // folder and giving back the photos happen afterwards on the loop; hence the waits below.
  service->stop();
  EXPECT_EQ(service->phase.get(), ModelService::Phase::of(Kind::off));
  waitFor([&] { return !to("DELETE", "/api/masters/m-1/figure-v2/inputs").empty(); },
          "Fotos zurückgegeben");
  waitFor([&] { return !fs::exists(folder); }, "Ordner entfernt");
  testsupport::groupEnded(*group);
  EXPECT_EQ(testsupport::livingMembers(*group), 0);
  // Longer than the minute between claims: a loop still alive would claim again, and a second
  // release of the photos would show up too.
  clock.advance(61s);
  async::drainMainLoop();
  EXPECT_EQ(to("DELETE", "/api/masters/m-1/figure-v2/inputs").size(), 1u);
  EXPECT_EQ(service->phase.get(), ModelService::Phase::of(Kind::off));
  EXPECT_EQ(claims(), 1u);
  EXPECT_TRUE(to("PUT", "/api/masters/m-1/figure-v2/mesh").empty());
}

TEST_F(ModelServiceTest, AnUnsupportedEngineIsAskedOnceAndNothingIsClaimed) {
  // The fixture has already built a service around a supporting engine, so engine and service are
  // both replaced. The new engine starts its own count of support questions.
  engine = std::make_shared<fixture::FakeEngine>();
  engine->supported = false;
  service = makeService();
  // The answer arrives through the loop after construction, so start() is only tried once it is
  // known.
  waitFor([&] { return service->capable->has_value(); }, "Antwort der Maschine");
  EXPECT_EQ(service->capable.get(), false);
  service->start();
  EXPECT_EQ(service->phase.get(), ModelService::Phase::of(Kind::unsupported));
  EXPECT_FALSE(service->started());
  service->stop();
  service->start();
  async::drainMainLoop();
  // One question covers construction and both starts: the answer is kept, not asked for again.
  EXPECT_EQ(engine->supportQuestions, 1);
  EXPECT_EQ(claims(), 0u);
}

}  // namespace
