// The demo server's job kinds as the program's server client sees them.

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "support/DemoJobs.h"
#include "support/TempDir.h"

using namespace servertest;
using server::Json;
using testsupport::DemoJobs;
using namespace std::chrono_literals;

namespace {

struct DemoJobsTest : ServerTest {
  testsupport::TempDir dir;

  // Asks with the same arguments each time, so differences between results come from the state of
  // the server. An empty optional means that no job is to be had.
  std::optional<server::PrerenderJob> next() {
    return run(api.nextPrerenderJob(2160, "00112233445566aa", 0, false, {}, 1));
  }
  // Delivers a job: the text stands in for a video, and the loop from 0 to 4 comes back later in
  // the patch job as "0.0000,4.0000".
  void upload(const std::string& key, const std::string& bytes) {
    const auto file = dir.path() / (key + ".mp4");
    std::ofstream(file, std::ios::binary) << bytes;
    run(api.uploadPageVideo(key, file, server::VideoLoop{0, 4}, 0, ""));
  }
};

// The steps build on each other and cannot be reordered: the page's upload is the base of the
// patch, and the patch's upload gives the transition its second video.
TEST_F(DemoJobsTest, PatchesAndTransitionsAreMadeFromEarlierUploadsAndAFailedJobComesAgain) {
  DemoJobs::Options options;
  options.kinds = {DemoJobs::Kind::page, DemoJobs::Kind::patch, DemoJobs::Kind::transition,
                   DemoJobs::Kind::hevc};
  DemoJobs jobs(fake, options);
  // No upload yet: neither a patch nor a transition can be made, the page job comes first.
  auto page = next();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->loop);
  EXPECT_FALSE(page->base);
  run(api.failJob(page->key, "kaputt"));
  auto again = next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, page->key);
  upload(page->key, "erstes Video");

  auto patch = next();
  ASSERT_TRUE(patch);
  ASSERT_TRUE(patch->base);
  EXPECT_NE(patch->key, page->key);
  EXPECT_EQ(patch->base->layout, page->pages[0]["layout"]);
  EXPECT_NE(patch->pages[0]["layout"], page->pages[0]["layout"]);
  EXPECT_EQ(patch->base->loop, "0.0000,4.0000");
  const auto old = dir.path() / "alt.mp4";
  // Fetches the base through the client, which shows that the URL in the job leads to the bytes
  // uploaded for the page.
  ASSERT_EQ(run(api.fetchToFile(patch->base->url, old, 1 << 20)).status, 200);
  std::ifstream in(old, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "erstes Video");
  upload(patch->key, "geflickt");

  auto seam = next();
  ASSERT_TRUE(seam);
  ASSERT_TRUE(seam->seam);
  const Json& plan = (*seam->seam)["seam"];
  EXPECT_EQ(plan["a"]["url"], "/demo/videos/" + page->key + ".mp4");
  EXPECT_EQ(plan["b"]["url"], "/demo/videos/" + patch->key + ".mp4");
  EXPECT_EQ(plan["states"].size(), plan["frames"].get<std::size_t>());

  auto hevc = next();
  ASSERT_TRUE(hevc);
  EXPECT_EQ(hevc->codec, "hevc10");
  // Counts the two uploads. The failed attempt, the transition and the hevc job were handed out
  // but not delivered.
  EXPECT_EQ(jobs.delivered(), 2u);
}

TEST_F(DemoJobsTest, AJobNotDeliveredInItsTimeIsHandedOutAgain) {
  DemoJobs::Options options;
  options.kinds = {DemoJobs::Kind::page};
  // An hour between new jobs means that only the first one can turn up within the test. It falls
  // due after 200 ms, and the pause of 250 ms goes just past that.
  options.every = 1h;
  options.time = 200ms;
  DemoJobs jobs(fake, options);
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_FALSE(next());  // the next new job only in an hour, the first one is not due yet
  std::this_thread::sleep_for(250ms);
  auto again = next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, first->key);
}

// Pages of the screen: a failed job, or one never delivered, goes out again.
TEST_F(DemoJobsTest, APageJobOfTheScreenComesAgainAfterAFailureOrItsTime) {
  fake.offerPageJobs(200ms);
  auto first = next();
  ASSERT_TRUE(first);
  run(api.failJob(first->key, "kaputt"));
  auto afterFailure = next();
  ASSERT_TRUE(afterFailure);
  EXPECT_EQ(afterFailure->key, first->key);
  auto second = next();  // the screen's other page
  ASSERT_TRUE(second);
  EXPECT_NE(second->key, first->key);
  // Both pages are now out and neither has passed its 200 ms, so nothing is left to hand out.
  EXPECT_FALSE(next());
  std::this_thread::sleep_for(250ms);
  auto late = next();
  ASSERT_TRUE(late);
  // After the pause both jobs are overdue, and the test accepts either one.
  EXPECT_TRUE(late->key == first->key || late->key == second->key);
}

}  // namespace
