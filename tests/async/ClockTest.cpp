/*
 * Checks sleeps, RepeatingTimer and WorkItem, for the greater part on a ManualClock whose time
 * moves only through advance(). A ScopedClock makes a clock the current one for its scope, and
 * whatever is started there belongs to that clock, even if another is current when it is stopped.
 * Callbacks write to counters and lists in the test, which are compared after each advance. Two
 * tests use real time, and soon() depends on the main loop instead of the clock.
 */
#include <chrono>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/Sleep.h"
#include "async/Timer.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

TEST(ManualClock, TwentyMinutesOfSleepsRunInOrderWithoutWaiting) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  std::vector<int> order;
  auto sleeper = [](std::vector<int>* out, int id, async::Duration d) -> Task<void> {
    co_await async::sleep(d);
    out->push_back(id);
  };
  // Started in a different order from their due times, so the result 1, 2, 3 can come only from
  // the clock.
  testsupport::Started<void> a(sleeper(&order, 3, 15min));
  testsupport::Started<void> b(sleeper(&order, 1, 20s));
  testsupport::Started<void> c(sleeper(&order, 2, 60s));
  auto start = clock.now();
  // One second short of the 60 s sleeper, so only the 20 s one has woken.
  clock.advance(59s);
  EXPECT_EQ(order, std::vector<int>({1}));
  clock.advance(20min - 59s);
  EXPECT_EQ(order, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(clock.now() - start, 20min);
  EXPECT_TRUE(a.done() && b.done() && c.done());
}

TEST(ManualClock, SleepWakesAtItsDueTimeInSequence) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  std::vector<async::MonoTime> wakes;
  auto loop = [](std::vector<async::MonoTime>* out) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      co_await async::sleep(10s);
      // Reads the time at the moment of waking. One advance of 35 s must stop at 10, 20 and 30 s;
      // a clock that jumped straight to the end would note 35 s once, and the next sleep would not
      // be due before 45 s.
      out->push_back(async::clock().now());
    }
  };
  auto start = clock.now();
  testsupport::Started<void> t(loop(&wakes));
  clock.advance(35s);
  ASSERT_EQ(wakes.size(), 3u);
  EXPECT_EQ(wakes[0] - start, 10s);
  EXPECT_EQ(wakes[2] - start, 30s);
}

TEST(Timers, RepeatingTimerTicksUntilStopped) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  int ticks = 0;
  async::RepeatingTimer timer;
  timer.start(2s, 100ms, [&] {
    // Stops the timer from inside its own tick. The 20 s would leave room for more ticks, so a
    // count of 3 shows that the stop took hold.
    if (++ticks == 3) timer.stop();
  });
  clock.advance(20s);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Timers, WorkItemDebouncesAndCancelsOnDestruction) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  int runs = 0;
  async::MonoTime ranAt{};
  async::WorkItem item;
  auto start = clock.now();
  for (int i = 0; i < 5; ++i) {
    // Each call replaces the pending run and starts the delay again. The calls fall at 0, 100,
    // 200, 300 and 400 ms, so the single run comes at 400 + 800 = 1200 ms.
    item.schedule(800ms, [&] {
      ++runs;
      ranAt = clock.now();
    });
    clock.advance(100ms);
  }
  clock.advance(2s);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranAt - start, 400ms + 800ms);
  {
    async::WorkItem gone;
    gone.schedule(1s, [&] { ++runs; });
  }
  clock.advance(5s);
  EXPECT_EQ(runs, 1);
}

TEST(RealClock, SleepWaitsRealTime) {
  auto t = []() -> Task<async::Duration> {
    auto start = async::clock().now();
    co_await async::sleep(30ms);
    co_return async::clock().now() - start;
  };
  // Only a lower bound is checked, since a busy machine may wake the sleeper later.
  EXPECT_GE(testsupport::runTask(t()), 30ms);
}

TEST(Timers, AnItemCancelsOnTheClockItWasScheduledOn) {
  async::ManualClock first, second;
  bool firstRan = false, secondRan = false;
  async::WorkItem item;
  {
    async::ScopedClock use(first);
    item.schedule(1s, [&] { firstRan = true; });
  }
  {
    async::ScopedClock use(second);
    second.schedule(1s, 0s, [&] { secondRan = true; });
    // Cancels while the other clock is current. The item must go back to the first clock, and the
    // timer waiting on the second must survive.
    item.cancel();
    second.advance(2s);
  }
  first.advance(2s);
  EXPECT_FALSE(firstRan);
  EXPECT_TRUE(secondRan);
}

TEST(Timers, ARealTimerStoppedUnderAManualClockNeverFires) {
  int ticks = 0;
  {
    async::RepeatingTimer timer;
    // Started before the manual clock exists, so this timer runs on the real one.
    timer.start(1ms, 0ms, [&] { ++ticks; });
    async::ManualClock manual;
    async::ScopedClock use(manual);
    timer.stop();
    EXPECT_FALSE(timer.running());
  }
  // Gives the real main loop 30 ms, ample for a 1 ms timer to fire if it were still registered.
  auto until = std::chrono::steady_clock::now() + 30ms;
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ticks, 0);
}

TEST(Timers, IdsAreUniqueAcrossClocks) {
  async::ManualClock a, b;
  // If each clock numbered its timers separately, an id used on the wrong clock could match
  // someone else's timer.
  EXPECT_NE(a.schedule(1s, 0s, [] {}), b.schedule(1s, 0s, [] {}));
}

TEST(Timers, SoonRunsFromTheMainLoopAndCanBeCancelled) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  int runs = 0;
  async::WorkItem item;
  item.soon([&] { ++runs; });
  EXPECT_TRUE(item.pending());
  // The clock is never advanced here: draining the main loop alone runs the item.
  async::drainMainLoop();
  EXPECT_EQ(runs, 1);
  item.soon([&] { ++runs; });
  item.cancel();
  {
    async::WorkItem gone;
    gone.soon([&] { ++runs; });
  }
  async::drainMainLoop();
  EXPECT_EQ(runs, 1);
}
