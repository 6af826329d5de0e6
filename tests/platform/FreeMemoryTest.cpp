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

// Frames of a render as its threads make them: each worker takes and drops planes of a frame
// again and again, after one such plane was already freed, which is what made glibc keep every
// later one in the workers' arenas. Planes of 2160p are mappings of their own, those of 1080p
// stay in the arenas; both must be back once a job has ended.
TEST(FreeMemory, PictureBuffersOfWorkerThreadsGoBackAfterAJob) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in its own quarantine";
#endif
  platform::tuneAllocator();
  for (const std::size_t plane : {std::size_t(3840 * 2160), std::size_t(1920 * 1080)}) {
    SCOPED_TRACE(plane);
    const double before = residentMB();
    { std::vector<std::uint16_t> first(plane, 1); }
    for (int job = 0; job < 3; ++job) {
      std::vector<std::thread> workers;
      for (int t = 0; t < 8; ++t) {
        workers.emplace_back([t, plane] {
          for (int i = 0; i < 4; ++i) {
            std::vector<std::uint16_t> picture(plane + std::size_t(t * 512), std::uint16_t(i));
            ASSERT_EQ(picture[plane / 2], i);
          }
        });
      }
      for (auto& w : workers) w.join();
      platform::returnFreeMemory();
      // Eight workers kept up to 8 × 32 MB of it.
      EXPECT_LT(residentMB() - before, 16.0) << "nach Auftrag " << job;
    }
  }
}

}  // namespace
