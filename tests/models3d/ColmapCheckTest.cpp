#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "models3d/ColmapEngine.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

// A `colmap` ahead of the real one in PATH, for this test's process only.
class FakeColmapOnPath {
 public:
  explicit FakeColmapOnPath(const std::string& script) {
    const auto file = dir_.path() / "colmap";
    std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    saved_ = old ? old : "";
    setenv("PATH", (dir_.path().string() + ":" + saved_).c_str(), 1);
  }
  ~FakeColmapOnPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  testsupport::TempDir dir_;
  std::string saved_;
};

// At login a busy machine can take seconds to start COLMAP: a slow start still counts.
TEST(ColmapCheck, ASlowStartOfColmapStillCountsAsSupported) {
  FakeColmapOnPath fake("sleep 6; echo 'COLMAP 3.8 (Commit unbekannt)'");
  auto engine = std::make_shared<models3d::PhotogrammetryCore::ColmapEngine>();
  EXPECT_TRUE(testsupport::runTask(engine->isSupported(), testsupport::kPatience));
}

}  // namespace
