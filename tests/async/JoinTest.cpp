/*
 * Checks how joined tasks pass on results, errors and cancellation. A manual clock is installed
 * before the tasks start, so sleeps of hours end when the test advances it. whenAll cancels the
 * sibling of a failed task, whereas a TaskGroup lets the others run on and throws the first error
 * from wait().
 */
#include <chrono>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/Join.h"
#include "async/Sleep.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

namespace {

Task<int> after(async::Duration d, int value) {
  co_await async::sleep(d);
  co_return value;
}

Task<std::string> failAfter(async::Duration d) {
  co_await async::sleep(d);
  throw std::runtime_error("Seite kaputt");
}

Task<void> sleepOrNote(async::Duration d, bool* cancelled) {
  try {
    co_await async::sleep(d);
  } catch (const async::Cancelled&) {
    *cancelled = true;
    // Passing the exception on keeps the task cancelled; swallowing it would look like a normal
    // end to the awaiter.
    throw;
  }
}

}  // namespace

TEST(WhenAll, RunsBothConcurrently) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  testsupport::Started<std::pair<int, int>> t(async::whenAll(after(3s, 1), after(5s, 2)));
  // One after the other the sleeps would need 8s, so being done at 5s shows that they overlap.
  clock.advance(5s);
  ASSERT_TRUE(t.done());
  EXPECT_EQ(t.get(), std::make_pair(1, 2));
}

TEST(WhenAll, OneFailureCancelsTheOtherThenRethrows) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  bool siblingCancelled = false;
  testsupport::Started<std::pair<std::string, std::monostate>> t(
      async::whenAll(failAfter(1s), sleepOrNote(1h, &siblingCancelled)));
  clock.advance(1s);
  ASSERT_TRUE(t.runUntilDone());
  EXPECT_TRUE(siblingCancelled);
  try {
    t.get();
    FAIL() << "kein Fehler";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Seite kaputt");
  }
  // The sibling's one-hour timer has to leave the clock along with the cancelled sleep.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(WhenAll, CancellingTheParentCancelsBoth) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  bool a = false, b = false;
  testsupport::Started<std::pair<std::monostate, std::monostate>> t(
      async::whenAll(sleepOrNote(1h, &a), sleepOrNote(2h, &b)));
  t.cancel();
  ASSERT_TRUE(t.runUntilDone());
  EXPECT_TRUE(a && b);
  EXPECT_THROW(t.get(), async::Cancelled);
}

TEST(TaskGroup, FailureDoesNotCancelSiblingsAndFirstErrorIsThrown) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  int finished = 0;
  auto child = [](async::Duration d, int* count, bool fail) -> Task<void> {
    co_await async::sleep(d);
    if (fail) throw std::runtime_error("Abschnitt " + std::to_string(d.count()));
    ++*count;
  };
  // The coroutine reaches its captures through the closure object, so run has to be a named local
  // that outlives the task.
  auto run = [&]() -> Task<void> {
    async::TaskGroup group;
    group.add(child(1s, &finished, true));
    group.add(child(2s, &finished, false));
    group.add(child(3s, &finished, true));
    group.add(child(4s, &finished, false));
    co_await group.wait();
  };
  testsupport::Started<void> t(run());
  // At 3.5s the first three children have ended, two of them with errors, yet the group still
  // waits for the fourth.
  clock.advance(3500ms);
  EXPECT_FALSE(t.done());
  clock.advance(1s);
  ASSERT_TRUE(t.done());
  EXPECT_EQ(finished, 2);
  try {
    t.get();
    FAIL() << "kein Fehler";
  } catch (const std::runtime_error& e) {
    // The children at 1s and 3s both throw; the text shows that the earlier error was kept.
    EXPECT_EQ(std::string(e.what()), "Abschnitt " + std::to_string(async::Duration(1s).count()));
  }
}

TEST(TaskGroup, EmptyGroupEndsAtOnce) {
  auto run = []() -> Task<int> {
    async::TaskGroup group;
    // No child will ever wake this waiter, so wait() has to complete by itself.
    co_await group.wait();
    co_return 7;
  };
  EXPECT_EQ(testsupport::runTask(run()), 7);
}
