#include <chrono>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/Sleep.h"
#include "async/Spawn.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

namespace {

struct Flag {
  bool* destroyed;
  ~Flag() { *destroyed = true; }
};

Task<void> sleepInner(bool& reachedAfter) {
  co_await async::sleep(1h);
  reachedAfter = true;
}

Task<void> sleepOuter(bool& reachedAfter, bool& sawCancelled) {
  try {
    co_await sleepInner(reachedAfter);
  } catch (const async::Cancelled&) {
    sawCancelled = true;
    throw;
  }
}

}  // namespace

TEST(Cancellation, ReachesTheInnermostAwaitPromptly) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  bool reachedAfter = false, sawCancelled = false;
  testsupport::Started<void> task(sleepOuter(reachedAfter, sawCancelled));
  EXPECT_FALSE(task.done());
  task.cancel();
  EXPECT_TRUE(task.runUntilDone());
  EXPECT_THROW(task.get(), async::Cancelled);
  EXPECT_TRUE(sawCancelled);
  EXPECT_FALSE(reachedAfter);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Cancellation, AlreadyCancelledTaskThrowsAtItsNextAwait) {
  auto task = []() -> Task<int> {
    auto token = co_await async::currentToken();
    token->cancel();
    co_await async::sleep(0s);
    co_return 1;
  };
  EXPECT_THROW(testsupport::runTask(task()), async::Cancelled);
}

TEST(Cancellation, ScopedTaskDestroysTheFrameAndNeverCallsBack) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  bool destroyed = false, calledBack = false;
  {
    async::ScopedTask scoped = async::spawn([](bool* d, bool* c) -> Task<void> {
      Flag flag{d};
      co_await async::sleep(10s);
      *c = true;
    }(&destroyed, &calledBack));
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  clock.advance(1min);
  EXPECT_FALSE(calledBack);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Cancellation, DroppedHandleLetsTheTaskRunOn) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  bool finished = false;
  {
    auto handle = async::spawn([](bool* f) -> Task<void> {
      co_await async::sleep(5s);
      *f = true;
    }(&finished));
  }
  clock.advance(5s);
  EXPECT_TRUE(finished);
}
