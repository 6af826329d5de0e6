/*
 * Checks how a time limit races against a task on a manual clock. A child in time gives its value,
 * or true for a void task; a late one is cancelled and gives an empty optional, or false. Errors
 * of the child and cancellation from outside are still thrown, so they cannot be mistaken for a
 * timeout.
 */
#include <chrono>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/Sleep.h"
#include "async/Timeout.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

namespace {

Task<int> answerAfter(async::Duration d, bool* cancelled) {
  try {
    co_await async::sleep(d);
  } catch (const async::Cancelled&) {
    *cancelled = true;
    // The flag records the cancellation, and the rethrow keeps it from becoming a normal end.
    throw;
  }
  co_return 42;
}

Task<int> failAfter(async::Duration d) {
  co_await async::sleep(d);
  throw std::runtime_error("Verbindung abgebrochen");
}

}  // namespace

TEST(Timeout, GivesTheValueOrNothingAndCancelsALateChild) {
  struct Case {
    async::Duration work, limit;
    std::optional<int> expected;
    bool childCancelled;
  };
  // The last case finishes 1ms before the limit and still counts as in time.
  for (auto c :
       {Case{1s, 5s, 42, false}, Case{10s, 5s, std::nullopt, true}, Case{4999ms, 5s, 42, false}}) {
    async::ManualClock clock;
    async::ScopedClock use(clock);
    bool cancelled = false;
    testsupport::Started<std::optional<int>> t(
        async::timeout(c.limit, answerAfter(c.work, &cancelled)));
    // A minute lies beyond each work time and limit, so the earlier of the two decides, and a
    // timer left behind by the loser would show in pendingTimers().
    clock.advance(1min);
    ASSERT_TRUE(t.done());
    EXPECT_EQ(t.get(), c.expected);
    EXPECT_EQ(cancelled, c.childCancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
}

TEST(Timeout, ChildErrorsAndTheParentsCancellationStillThrow) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  testsupport::Started<std::optional<int>> failing(async::timeout(5s, failAfter(1s)));
  bool cancelled = false;
  testsupport::Started<std::optional<int>> parent(async::timeout(5s, answerAfter(10s, &cancelled)));
  // Cancelled before the clock moves, so neither the 5s limit nor the child's 10s sleep can decide
  // the outcome first.
  parent.cancel();
  // The other child fails at 1s, well within its limit of 5s.
  clock.advance(10s);
  ASSERT_TRUE(failing.done() && parent.done());
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_THROW(parent.get(), async::Cancelled);
  EXPECT_TRUE(cancelled);
}

TEST(Timeout, AVoidTaskGivesWhetherItEndedInTime) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  auto pause = [](async::Duration d) -> Task<void> { co_await async::sleep(d); };
  testsupport::Started<bool> inTime(async::timeout(2s, pause(1s)));
  testsupport::Started<bool> late(async::timeout(1s, pause(2s)));
  clock.advance(3s);
  ASSERT_TRUE(inTime.done() && late.done());
  EXPECT_TRUE(inTime.get());
  EXPECT_FALSE(late.get());
}
