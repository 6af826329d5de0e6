/*
 * Pins down the basic rules of a Task: it starts when awaited, passes its value or exception to
 * the awaiter, and can be awaited once. Several tests wrap the await in an outer coroutine that
 * catches the error and returns its text, so that runTask yields a plain string to compare. A
 * spawned task has no awaiter, so its error is observed through the error reporter.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "async/Spawn.h"
#include "async/Task.h"
#include "support/RunTask.h"

using async::Task;
using testsupport::runTask;

namespace {

// The frame keeps the reference, so the caller's variable has to outlive the task.
Task<int> answer(bool& started) {
  started = true;
  co_return 42;
}

Task<int> failing() {
  throw std::runtime_error("kaputt");
  // Never reached, but it makes this function a coroutine. Without it the exception would leave at
  // the call instead of at the co_await.
  co_return 0;
}

Task<int> one() { co_return 1; }

Task<long> sumOfMany(int n) {
  long sum = 0;
  // one() finishes without suspending. If each completion resumed the loop in a nested call, a
  // million rounds would exhaust the stack.
  for (int i = 0; i < n; ++i) sum += co_await one();
  co_return sum;
}

}  // namespace

TEST(Task, DoesNotStartUntilAwaited) {
  bool started = false;
  auto task = answer(started);
  EXPECT_FALSE(started);
  EXPECT_EQ(runTask(std::move(task)), 42);
  EXPECT_TRUE(started);
}

TEST(Task, ExceptionReachesTheAwaiter) {
  auto outer = []() -> Task<std::string> {
    try {
      co_await failing();
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "nichts";
  };
  EXPECT_EQ(runTask(outer()), "kaputt");
}

TEST(Task, AMillionSynchronousCompletionsDoNotOverflowTheStack) {
  EXPECT_EQ(runTask(sumOfMany(1'000'000)), 1'000'000);
}

TEST(Spawn, EscapingExceptionIsReportedNotFatal) {
  std::string reported;
  async::setErrorReporter([&](const std::string& m) { reported = m; });
  auto handle = async::spawn([]() -> Task<void> {
    throw std::runtime_error("Fehler im Wurzel-Task");
    co_return;
  }());
  // The body throws before its first suspension, so the task has already ended when spawn returns.
  EXPECT_TRUE(handle.done());
  EXPECT_NE(reported.find("Fehler im Wurzel-Task"), std::string::npos);
  // The reporter refers to a local of this test and must not stay installed after it.
  async::setErrorReporter(nullptr);
}

TEST(Task, AwaitingAnEmptyOrAnAlreadyAwaitedTaskIsRefused) {
  auto empty = []() -> Task<std::string> {
    Task<int> nothing;
    try {
      co_await std::move(nothing);
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "erwartet";
  };
  EXPECT_EQ(runTask(empty()), "Leere Aufgabe erwartet");
  auto movedFrom = []() -> Task<std::string> {
    auto task = one();
    auto taken = std::move(task);
    try {
      co_await std::move(task);
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "erwartet";
  };
  EXPECT_EQ(runTask(movedFrom()), "Leere Aufgabe erwartet");
  auto twice = []() -> Task<std::string> {
    auto task = one();
    // Awaiting without a move leaves the task in place, so the second await gets its own message
    // rather than the one for an empty task.
    co_await task;
    try {
      co_await task;
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "erwartet";
  };
  EXPECT_EQ(runTask(twice()), "Aufgabe ein zweites Mal erwartet");
}
