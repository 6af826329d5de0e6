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

TEST(Background, CancelledTaskResumesWithCancelledOnceTheWorkEnds) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto run = [](std::shared_ptr<std::atomic<bool>> r,
                std::shared_ptr<std::atomic<bool>> e) -> Task<int> {
    co_return co_await async::background([r, e] {
      while (!*r) std::this_thread::sleep_for(1ms);
      *e = true;
      return 5;
    });
  };
  testsupport::Started<int> t(run(release, ended));
  t.cancel();
  EXPECT_FALSE(t.runUntilDone(50ms));
  *release = true;
  ASSERT_TRUE(t.runUntilDone());
  EXPECT_TRUE(*ended);
  EXPECT_THROW(t.get(), async::Cancelled);
}
