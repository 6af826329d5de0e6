/*
 * Checks the main-thread assertion and the order of a shutdown. One spawned task sleeps for an
 * hour and another waits for a background job, and a hook looks at whether both the frame and the
 * job had ended by the time it ran. A final background call shows that work is possible after a
 * shutdown.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/Background.h"
#include "async/Runtime.h"
#include "async/Sleep.h"
#include "async/Spawn.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

namespace {
struct Flag {
  // Set when the coroutine frame holding the Flag is destroyed, even though its sleep never ended.
  bool* destroyed;
  ~Flag() { *destroyed = true; }
};
}  // namespace

TEST(RuntimeDeathTest, TheMainThreadCheckIsActiveInEveryBuild) {
  // This style runs the binary afresh for the death test instead of continuing in a forked copy,
  // which matters once threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { async::assertMainThread(); }).join(), "Haupt-Thread");
}

TEST(Shutdown, DestroysRootsJoinsWorkersAndRunsHooksNewestFirst) {
  bool frameDestroyed = false;
  // The closure is a temporary that dies with this statement, so the pointer goes in as a
  // parameter, which the frame copies; a capture would dangle.
  auto sleeper = async::spawn([](bool* d) -> Task<void> {
    Flag flag{d};
    co_await async::sleep(1h);
  }(&frameDestroyed));
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto working = async::spawn([](std::shared_ptr<std::atomic<bool>> started,
                                 std::shared_ptr<std::atomic<bool>> ended) -> Task<void> {
    auto job = [started, ended] {
      *started = true;
      std::this_thread::sleep_for(50ms);
      *ended = true;
    };
    co_await async::background(std::move(job));
  }(started, ended));
  while (!*started) std::this_thread::sleep_for(1ms);  // a job in flight; queued ones are dropped
  std::vector<std::string> order;
  async::atShutdown([&] { order.push_back("Protokoll"); });
  // Registered last and therefore run first.
  async::atShutdown([&] { order.push_back(frameDestroyed && *ended ? "danach" : "zu früh"); });
  async::shutdown();
  EXPECT_TRUE(sleeper.done());
  EXPECT_TRUE(working.done());
  EXPECT_EQ(order, std::vector<std::string>({"danach", "Protokoll"}));
  // Later work starts the pools again.
  auto again = []() -> Task<int> { co_return co_await async::background([] { return 3; }); };
  EXPECT_EQ(testsupport::runTask(again()), 3);
}
