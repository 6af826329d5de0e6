#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "ModelFixture.h"
#include "models3d/PhotogrammetryCore.h"
#include "support/ProcessGroups.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

using namespace models3d::PhotogrammetryCore;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Cancelling a run while the engine's program works kills the program with everything it
// started and removes the run's folder.
TEST(PhotogrammetryRunCancel, KillsTheEnginesProcessGroupAndRemovesTheFolder) {
  testsupport::TempDir temp;
  auto engine = std::make_shared<fixture::FakeEngine>();
  auto group = std::make_shared<pid_t>(0);
  // A stand-in program that starts two helpers of its own and waits for them.
  engine->posesWork = fixture::programThatWaits(group);
  auto image = fixture::jpegBytes(fixture::solidImage(48, 48, 0x808080));
  // Photos padded past 1000 bytes, loaded without a server.
  std::string bytes(image.begin(), image.end());
  bytes.resize(std::max<std::size_t>(bytes.size(), 1200), '\0');
  PhotoLoader load = [bytes](std::string) -> async::Task<std::optional<std::string>> {
    co_return bytes;
  };
  BuildRequest request;
  for (int s = 1; s <= 8; ++s) {
    Input in;
    in.seq = s;
    in.url = std::to_string(s);
    in.transform.assign(16, 0);
    request.inputs.push_back(in);
  }
  request.temporaryRoot = temp.path();
  testsupport::Started<Built> run(build(engine, std::move(request), load, [](double) {}));

  const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (*group == 0 || testsupport::livingMembers(*group) < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "program did not start";
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
  }
  ASSERT_TRUE(fs::exists(engine->record->folder));

  run.cancel();
  ASSERT_TRUE(run.runUntilDone());
  EXPECT_THROW(run.get(), async::Cancelled);
  // SIGKILL is delivered at once; give the kernel a moment to finish the processes.
  testsupport::groupEnded(*group);
  EXPECT_EQ(testsupport::livingMembers(*group), 0);
  EXPECT_FALSE(fs::exists(engine->record->folder));
}
