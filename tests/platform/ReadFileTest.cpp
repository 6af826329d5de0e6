/*
 * Checks readFile against real files in a temporary directory: content comes back byte for byte,
 * and a failure comes back as an error code with empty bytes.
 */
#include <gtest/gtest.h>

#include "platform/ReadFile.h"
#include "support/TempDir.h"

namespace {

using platform::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

TEST(ReadFile, GivesTheBytesOrTheErrorWithoutThrowing) {
  TempDir dir;
  std::string big(300'000, 'x');
  // The zero byte in the middle would expose reading that stops at a terminator.
  big[123'456] = '\0';
  writeFile(dir / "gross.bin", big);
  writeFile(dir / "leer", "");
  fs::create_directories(dir / "ordner");

  auto read = readFile(dir / "gross.bin");
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.bytes, big);
  // An empty file is a success, so empty bytes alone do not mean failure.
  EXPECT_TRUE(readFile(dir / "leer"));
  EXPECT_EQ(readFile(dir / "leer").bytes, "");

  // Files of the kernel report no size of their own.
  auto status = readFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status.bytes.find("VmRSS"), std::string::npos);

  struct Case {
    fs::path path;
    std::errc error;
  };
  // The third path runs through a regular file, which is a different error from a missing name.
  for (const auto& c : {Case{dir / "fehlt", std::errc::no_such_file_or_directory},
                        Case{dir / "ordner", std::errc::is_a_directory},
                        Case{dir / "gross.bin" / "darin", std::errc::not_a_directory}}) {
    SCOPED_TRACE(c.path);
    auto failed = readFile(c.path);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(failed.bytes.empty());
  }
}

}  // namespace
