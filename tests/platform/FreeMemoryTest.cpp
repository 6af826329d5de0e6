#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FreeMemory.h"

namespace {

double residentMB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  }
  return 0;
}

// Frames of a render as its threads make them: each worker takes and drops planes of a 4K
// frame (16 MB) again and again, after one such plane was already freed, which is what made
// glibc keep every later one in the workers' arenas.
TEST(FreeMemory, PictureBuffersOfWorkerThreadsGoBackAfterAJob) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in its own quarantine";
#endif
  platform::tuneAllocator();
  constexpr std::size_t kPlane = 3840 * 2160;
  const double before = residentMB();
  { std::vector<std::uint16_t> first(kPlane, 1); }
  for (int job = 0; job < 3; ++job) {
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back([t] {
        for (int i = 0; i < 4; ++i) {
          std::vector<std::uint16_t> plane(kPlane + std::size_t(t * 512), std::uint16_t(i));
          ASSERT_EQ(plane[kPlane / 2], i);
        }
      });
    }
    for (auto& w : workers) w.join();
    platform::returnFreeMemory();
    // Eight workers would keep up to 8 × 32 MB of it.
    EXPECT_LT(residentMB() - before, 24.0) << "nach Auftrag " << job;
  }
}

}  // namespace
