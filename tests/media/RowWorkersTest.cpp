#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pagevideo/render/RowWorkers.h"

namespace {

using pagevideo::RowWorkers;

// A job given a share of threads runs on no more threads than that, the caller counted, and
// still does every row exactly once; without a share it does every row too.
TEST(RowWorkers, KeepsToItsShareOfThreads) {
  for (const int share : {1, 2, 0}) {
    SCOPED_TRACE(share);
    constexpr int kRows = 48;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int> done(kRows, 0);
    RowWorkers::shared().run(
        kRows, 1,
        [&](int begin, int end) {
          // Long enough that idle workers would join if they were let.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
          for (int i = begin; i < end; ++i) ++done[std::size_t(i)];
        },
        share);
    EXPECT_EQ(done, std::vector<int>(kRows, 1));
    if (share > 0) {
      EXPECT_LE(int(threads.size()), share);
    }
    if (share == 1) {
      EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
    }
  }
}

}  // namespace
