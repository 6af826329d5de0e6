/*
 * Checks how a coroutine ends early: by cancelling it, by destroying the ScopedTask that holds it,
 * or by destroying the owner from within its own task. All tests but one install a ManualClock, so
 * sleeps of seconds or an hour take no real time and advance() decides when they wake. The
 * coroutines report through flags and counters that belong to the test, which can still be read
 * once the frame is gone. A count of zero pending timers at the end shows that an abandoned sleep
 * took its timer with it.
 */
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/Sleep.h"
#include "async/Spawn.h"
#include "async/Timer.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

namespace {

// Placed as a local in a coroutine, it reports when the frame is destroyed, whichever way the
// coroutine ends.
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
    // Passing the exception on lets the whole task end as cancelled, which get() then reports.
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
    // Even a sleep of zero length must throw once the token is cancelled, so the return below is
    // not reached.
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
    // The pointers are parameters because the lambda is a temporary that is gone after this
    // statement, while parameters are copied into the frame.
    async::ScopedTask scoped = async::spawn([](bool* d, bool* c) -> Task<void> {
      Flag flag{d};
      co_await async::sleep(10s);
      *c = true;
    }(&destroyed, &calledBack));
    EXPECT_FALSE(destroyed);
  }
  // The frame goes as the scope ends, without a turn of the main loop. Advancing past the 10 s
  // afterwards shows that nothing wakes it.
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

namespace {

// A player window whose own task may close it.
struct Window {
  explicit Window(bool* a) : alive(a) {}
  ~Window() { *alive = false; }
  bool* alive;
  // Destroyed after the destructor body, so alive is already false when the task is dropped.
  async::ScopedTask task;
};

Task<void> recoverThenClose(std::unique_ptr<Window>* owner, int* ranOn, bool* frameDestroyed) {
  Flag flag{frameDestroyed};
  // This sleep also gives the test time to store the task in the window before the window is
  // reset.
  co_await async::sleep(1s);
  owner->reset();  // the owner goes away from inside its own task
  try {
    // Entered when the owner is already gone. The await must neither return nor throw, so none of
    // the three increments runs and ranOn stays 0.
    co_await async::sleep(1s);
    ++*ranOn;
  } catch (const async::Cancelled&) {
    ++*ranOn;  // a handler touching the owner would run on freed memory
  }
  ++*ranOn;
}

}  // namespace

TEST(Cancellation, AnOwnerDestroyedByItsOwnTaskIsNeverResumedInto) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  bool alive = true, frameDestroyed = false;
  int ranOn = 0;
  auto window = std::make_unique<Window>(&alive);
  window->task = async::spawn(recoverThenClose(&window, &ranOn, &frameDestroyed));
  clock.advance(1s);
  EXPECT_FALSE(alive);
  EXPECT_EQ(ranOn, 0);
  async::drainMainLoop();
  // Checked only after the main loop has been drained, because a frame cannot be freed while its
  // own code is still executing.
  EXPECT_TRUE(frameDestroyed);
  clock.advance(1min);
  EXPECT_EQ(ranOn, 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Cancellation, AnOwnerAskedToCloseLaterIsClosedOnceTheStepEnds) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  bool alive = true, frameDestroyed = false;
  int steps = 0;
  auto window = std::make_unique<Window>(&alive);
  async::WorkItem closer;  // the manager's
  auto task = [](async::WorkItem* closer, std::unique_ptr<Window>* owner, int* steps,
                 bool* frameDestroyed) -> Task<void> {
    Flag flag{frameDestroyed};
    co_await async::sleep(1s);
    // Only queues the close, so the counter below still reaches 1 with the window alive. The same
    // advance(1s) then runs the close, and the frame is destroyed while suspended in its second
    // sleep.
    closer->soon([owner] { owner->reset(); });
    ++*steps;  // the rest of this step still runs with the owner alive
    co_await async::sleep(1s);
    ++*steps;
  };
  window->task = async::spawn(task(&closer, &window, &steps, &frameDestroyed));
  clock.advance(1s);
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(alive);
  EXPECT_TRUE(frameDestroyed);
  EXPECT_FALSE(closer.pending());
  clock.advance(1min);
  EXPECT_EQ(steps, 1);
}
