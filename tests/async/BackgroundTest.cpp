#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "async/Background.h"
#include "async/Timer.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

TEST(Background, RunsOnAWorkerAndResumesOnTheMainThread) {
  auto run = []() -> Task<bool> {
    auto main = std::this_thread::get_id();
    auto worker = co_await async::background([] { return std::this_thread::get_id(); });
    co_return worker != main&& std::this_thread::get_id() == main;
  };
  EXPECT_TRUE(testsupport::runTask(run()));
}

TEST(Background, ExceptionReachesTheAwaiter) {
  auto run = []() -> Task<void> {
    co_await async::background([]() -> int { throw std::runtime_error("Datei defekt"); });
  };
  EXPECT_THROW(testsupport::runTask(run()), std::runtime_error);
}

TEST(Background, MainLoopStaysResponsiveWhileWorking) {
  int ticks = 0;
  async::RepeatingTimer probe;
  probe.start(5ms, 0ms, [&] { ++ticks; });
  auto run = []() -> Task<void> {
    co_await async::background([] { std::this_thread::sleep_for(200ms); });
  };
  testsupport::runTask(run());
  EXPECT_GE(ticks, 10);
}

namespace {
Task<int> waitForRelease(std::shared_ptr<std::atomic<bool>> release,
                         std::shared_ptr<std::atomic<bool>> ended) {
  // Named first: g++ 12 destroys a lambda temporary with owning captures twice when it is
  // built inside a co_await expression.
  auto job = [release, ended] {
    while (!*release) std::this_thread::sleep_for(1ms);
    *ended = true;
    return 5;
  };
  co_return co_await async::background(std::move(job));
}
}  // namespace

TEST(Background, CancelledTaskResumesWithCancelledOnceTheWorkEnds) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  testsupport::Started<int> t(waitForRelease(release, ended));
  t.cancel();
  EXPECT_FALSE(t.runUntilDone(50ms));
  *release = true;
  ASSERT_TRUE(t.runUntilDone());
  EXPECT_TRUE(*ended);
  EXPECT_THROW(t.get(), async::Cancelled);
}
