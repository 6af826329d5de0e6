#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/ForkJoin.h"

namespace {

using async::ForkJoinPool;
using namespace std::chrono_literals;

std::size_t processThreads() {
  return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                   std::filesystem::directory_iterator()));
}

// A job given a share of threads runs on no more threads than that, the caller counted, and
// still does every row exactly once; without a share it does every row too.
TEST(ForkJoin, KeepsToItsShareOfThreads) {
  for (const int share : {1, 2, 0}) {
    SCOPED_TRACE(share);
    constexpr int kRows = 48;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int> done(kRows, 0);
    ForkJoinPool::shared().forEach(
        kRows, 1,
        [&](int begin, int end) {
          // Long enough that idle helpers would join if they were let.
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

// A forked job gives its value or its exception to `join`, and one that is never joined is
// waited for when it goes, so what it uses may go right after.
TEST(ForkJoin, AForkedJobGivesItsResultOrErrorAndIsWaitedForWhenDropped) {
  auto value = ForkJoinPool::shared().fork([] { return 42; });
  EXPECT_EQ(value.join(), 42);

  auto failing = ForkJoinPool::shared().fork([]() -> int { throw std::runtime_error("kaputt"); });
  EXPECT_THROW(failing.join(), std::runtime_error);

  std::atomic<bool> finished{false};
  {
    auto dropped = ForkJoinPool::shared().fork([&] {
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

// Decoding one frame ahead for every frame of a clip forks hundreds of jobs: they run on the
// pool's threads (or the joining one), never on a thread of their own.
TEST(ForkJoin, ForksMakeNoThreads) {
  ForkJoinPool::shared().fork([] {}).join();  // the pool is up
  const std::size_t before = processThreads();
  std::size_t most = before;
  for (int i = 0; i < 300; ++i) {
    auto ahead = ForkJoinPool::shared().fork([] {
      std::this_thread::sleep_for(50us);
      return processThreads();
    });
    std::this_thread::sleep_for(20us);
    most = std::max(most, ahead.join());
  }
  EXPECT_EQ(most, before);
  EXPECT_EQ(processThreads(), before);
}

// While every helper is busy a forked job does not wait for one: the joining thread runs it.
TEST(ForkJoin, AJoinRunsTheJobItselfWhenNoHelperIsFree) {
  const int helpers = ForkJoinPool::shared().threads() - 1;
  std::atomic<bool> release{false};
  std::atomic<int> busy{0};
  std::thread occupier([&] {
    ForkJoinPool::shared().forEach(helpers + 1, 1, [&](int, int) {
      ++busy;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (busy < helpers + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(busy, helpers + 1);
  auto forked = ForkJoinPool::shared().fork([] { return std::this_thread::get_id(); });
  EXPECT_EQ(forked.join(), std::this_thread::get_id());
  release = true;
  occupier.join();
}

}  // namespace
