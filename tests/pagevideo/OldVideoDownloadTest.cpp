// Fetching the older video of a patch against a real local server: an old video far longer
// than the job is not fetched at all, and an endless one stops at what the job can need of it,
// or earlier where the free space it must leave ends.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "PatcherFixture.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PatchPlan.h"
#include "server/APIClient.h"
#include "support/DiskSqueeze.h"
#include "support/FakeServer.h"
#include "support/FolderPeak.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;
using pagevideo::PageVideoRenderer;

class OldVideoDownload : public ::testing::Test {
 protected:
  OldVideoDownload() {
    patching.settings.api = &api;
    patching.settings.temporaryFolder = folder.path();
    job.width = 320;
    job.height = 240;
    job.fps = 10;
    job.seconds = 2;
    job.loop = true;
    previous.url = server.base() + "/alt.mp4";
    previous.loop = "0.0000,2.0000";
    endless.contentType = "video/mp4";
    endless.size = std::uint64_t{64} << 30;
    endless.announceLength = false;
  }

  // The refusal text of fetching the older video, or "" when it was fetched.
  std::string fetch() {
    try {
      testsupport::runTask(patching.patcher.fetchOldVideo(job, previous), 60s);
      return "";
    } catch (const PageVideoRenderer::Failure& e) {
      return e.description();
    }
  }

  testsupport::FakeServer server;
  testsupport::TempDir folder;
  server::APIClient api{server.base(), std::string("demo-token")};
  PatcherFixture patching;
  PageVideoRenderer::Job job;
  PageVideoRenderer::Previous previous;
  testsupport::StreamedReply endless;
};

TEST_F(OldVideoDownload, StopsAtWhatTheJobCanNeed) {
  const std::uint64_t chunk = 256 * 1024;
  // A 2-s job whose old video the server says is 11 days long: not fetched.
  previous.loop = "0.0000,1000000.0000";
  EXPECT_EQ(fetch(), "altes Video zu lang");
  EXPECT_TRUE(server.requestsTo("GET", "/alt.mp4").empty());

  // An endless body: no further than twice the job's bit rate over the old video allows.
  previous.loop = "0.0000,2.0000";
  server.scriptStream("GET", "/alt.mp4", endless);
  {
    testsupport::FolderPeak sizes(folder.path());
    EXPECT_EQ(fetch(), "altes Video zu groß");
    EXPECT_GT(sizes.peak(), 0u);
    EXPECT_LE(sizes.peak(), pagevideo::patch::oldVideoCap(job, previous.loop) + chunk);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  // Room for 256 MiB more than must stay free, until the space runs out halfway.
  const std::uint64_t mib = 1024 * 1024;
  patching.settings.keepFree = std::filesystem::space(folder.path()).available - 256 * mib;
  server.scriptStream("GET", "/alt.mp4", endless);
  {
    testsupport::FolderPeak sizes(folder.path());
    testsupport::DiskSqueeze squeeze(folder.path(), 2 * mib, patching.settings.keepFree - 64 * mib);
    EXPECT_EQ(fetch(), "zu wenig freier Speicher");
    EXPECT_EQ(squeeze.problem(), "");
    // Stopped within a check of the space running out (here, or in a test beside this one
    // that takes space at the same moment).
    EXPECT_LE(sizes.peak(), std::max<std::uint64_t>(squeeze.atSqueeze(), 2 * mib) + 4 * mib);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace pagevideotest
