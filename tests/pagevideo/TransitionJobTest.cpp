// A transition job from the fake server to its upload or its failure report, with real page
// videos and the real transition renderer.

#include <fstream>

#include "SeamMedia.h"
#include "ServiceFixture.h"
#include "media/MediaProbe.h"
#include "platform/http/Url.h"
#include "platform/media/EncoderSettings.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;

// A finished job is a PUT to this path and a failed one a POST to it with /fail added.
const std::string kJob = std::string("/api/prerender/") + kKey;

class TransitionJobTest : public ServiceFixture {
 protected:
  void SetUp() override {
    platform::media::setHardwareEncoders(false);
    // Coded once per run, by whichever test comes first. The strings hold the bytes, so they
    // outlast that test's temporary folder, while each test has a new server and must add the
    // files again.
    static const std::string a = codedVideo(folder.path(), 64, 48, 10, 20, false);
    static const std::string b = codedVideo(folder.path(), 64, 48, 10, 20, true);
    server.addFile("/videos/a.mp4", a, "video/mp4");
    server.addFile("/videos/b.mp4", b, "video/mp4");
  }

  // A transition job of 10 frames: A relative to the player's base, B absolute.
  Json transition(const std::string& b = "/videos/b.mp4") {
    Json states = Json::array();
    // One state per output frame, so the loop bound has to agree with the frames member. A's range
    // covers its frames 2 to 11, enough for all 10.
    for (int i = 0; i < 10; ++i) states.push_back(i < 5 ? Json(nullptr) : Json{{"bOp", 0.5}});
    return {{"seconds", 0},
            {"width", 64},
            {"height", 48},
            {"fps", 10},
            {"seam",
             {{"a", {{"url", "videos/a.mp4"}, {"ranges", Json::array({{{"from", 2}, {"n", 10}}})}}},
              {"b", {{"url", server.base() + b}}},
              {"frames", 10},
              {"states", states}}}};
  }

  // Offers the job; the loop takes it at its next step.
  void runTransition(const Json& members) { offerAndTake(members); }

  // In the form jobCalls gives, where the query stands as the request carried it, so the note is
  // percent-encoded here too.
  std::string uploadLine(int seconds) const {
    return "PUT " + kJob + "?note=" +
           platform::http::percentEncode("Mac, Übergang, " + std::to_string(seconds) + " s");
  }
};

TEST_F(TransitionJobTest, TheClipIsRenderedAndUploadedAndNothingStays) {
  runTransition(transition());
  // Waits for a call first: runs() can still be empty just after the server has handed out the
  // job, and runsEnded would then return at once.
  ASSERT_TRUE(until([&] { return !jobCalls().empty(); }));
  ASSERT_TRUE(runsEnded());
  EXPECT_EQ(jobCalls(), std::vector<std::string>{uploadLine(0)});
  EXPECT_EQ(server.requestsTo("GET", "/videos/a.mp4").size(), 1u);
  EXPECT_EQ(server.requestsTo("GET", "/videos/b.mp4").size(), 1u);
  EXPECT_TRUE(logged("Übergang " + std::string(kKey) + ": 10 Bilder – wird gerechnet"));
  EXPECT_TRUE(logged("Übergang " + std::string(kKey) + ": fertig (0 s)"));
  // Never kept or counted as a page video.
  EXPECT_FALSE(std::filesystem::exists(stored(std::string(kKey) + ".teil")));
  EXPECT_TRUE(videos.known().empty());
  EXPECT_EQ(service->doneCount.get(), 0);
  EXPECT_FALSE(service->lastDone.get());

  // What went up is the clip.
  auto puts = server.requestsTo("PUT", kJob);
  ASSERT_EQ(puts.size(), 1u);
  ASSERT_EQ(puts[0].body.size(), puts[0].bodySize);
  const auto file = folder / "hoch.mp4";
  writeFile(file, puts[0].body);
  const auto p = mediatest::probe(file);
  EXPECT_EQ(p.codec, "hevc");
  EXPECT_EQ(p.pts.size(), 10u);
  // Frames 0 to 4 have no state and read as i, B's index, not A's 2 + i. From frame 5 on both
  // count half: at i = 5, 7 and 5 give 6; at i = 9, 11 and 9 give 10.
  EXPECT_EQ(indicesAt(file, 0.5, 0.5), (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10}))
      << "die zweite Hälfte: halb A (2 + i), halb B (i)";
}

TEST_F(TransitionJobTest, FailuresAreReportedAndLeaveNoFile) {
  struct Row {
    const char* name;
    std::function<void()> setUp;
    std::string b;
    std::string text;    // what the server is told
    std::string logged;  // what the warn line says
  };
  const Row rows[] = {
      {"Quelle fehlt", [] {}, "/videos/fehlt.mp4", "Seitenvideo fehlt: fehlt.mp4",
       "Seitenvideo fehlt: fehlt.mp4"},
      {"Upload offline", [&] { server.scriptRaw("PUT", kJob, ""); }, "/videos/b.mp4",
       "Status 0, offline", "Server nicht erreichbar"},
  };
  for (const auto& row : rows) {
    // The rows share one server, so the first row's report would otherwise satisfy the second
    // row's wait for a call.
    server.clearRequests();
    row.setUp();
    runTransition(transition(row.b));
    ASSERT_TRUE(until([&] { return !jobCalls().empty(); })) << row.name;
    ASSERT_TRUE(runsEnded()) << row.name;
    // The loop is back in its nap, which the next row's offerAndTake lets pass so that the loop
    // asks again.
    ASSERT_TRUE(napsFor(45s)) << row.name;
    EXPECT_TRUE(logged("Übergang " + std::string(kKey) + ": nicht gelungen (" + row.logged +
                       ") – der Server übernimmt"))
        << row.name;
    auto calls = jobCalls();
    ASSERT_FALSE(calls.empty()) << row.name;
    // Only the last call is compared, since an upload attempt can precede the report.
    EXPECT_EQ(calls.back(), "POST " + kJob + "/fail Übergang: " + row.text) << row.name;
    EXPECT_FALSE(std::filesystem::exists(stored(std::string(kKey) + ".teil"))) << row.name;
  }
}

TEST_F(TransitionJobTest, AStopDoesNotReachARunningTransition) {
  runTransition(transition());
  // Either state will do, because so short a clip may already be uploaded when the condition is
  // checked.
  ASSERT_TRUE(until([&] { return !service->runs().empty() || !jobCalls().empty(); }));
  service->stop();
  ASSERT_TRUE(runsEnded());
  EXPECT_EQ(jobCalls(), std::vector<std::string>{uploadLine(0)});
}

}  // namespace
}  // namespace pagevideotest
