#include <atomic>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/AppPaths.h"
#include "support/TempDir.h"

namespace {

std::atomic<bool> gFailFsync{false};
std::string gFailedPath;

}  // namespace

// Stands in for the C library's fsync in this test binary, so a test can make it fail as a
// storage error does. Otherwise it does the real call.
extern "C" int fsync(int fd) {
  if (!gFailFsync) return int(::syscall(SYS_fsync, fd));
  char target[4096];
  auto n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  gFailedPath.assign(target, n > 0 ? std::size_t(n) : 0);
  errno = EIO;
  return -1;
}

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

long openDescriptors() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

TEST(AppPaths, AFailedFlushLeavesNoDescriptorAndNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "config.json";
  platform::writeFileAtomically(target, "alt");
  auto before = openDescriptors();

  gFailFsync = true;
  int failures = 0;
  for (int i = 0; i < 1000; ++i) {
    try {
      platform::writeFileAtomically(target, "neu");
    } catch (const std::system_error& e) {
      ++failures;
      if (i == 0) {
        EXPECT_EQ(e.code(), std::errc::io_error);
      }
    }
  }
  gFailFsync = false;
  EXPECT_EQ(failures, 1000);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(readFile(target), "alt");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The temporary file of a write that never finished (the process was killed) carries a name
  // that the clean-up recognises.
  ASSERT_EQ(fs::path(gFailedPath).parent_path(), dir.path());
  writeFile(gFailedPath, "halb");
  platform::removeStaleTemporaries(target);
  EXPECT_FALSE(fs::exists(gFailedPath));
  EXPECT_EQ(readFile(target), "alt");
}

}  // namespace
