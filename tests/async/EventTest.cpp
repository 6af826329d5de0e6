/*
 * Checks that an async::Event lets waiting coroutines through once set, stays open until reset,
 * and wakes them from the main loop whichever thread calls set(). Where a waiter must still be
 * held, the test runs the loop for a few milliseconds and expects it to be unfinished.
 */
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/Event.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

namespace {
// Keeps only a pointer, so the event must outlive the coroutine. The tests declare the event
// before the task, which is therefore destroyed first.
Task<void> waitFor(async::Event* event) { co_await event->wait(); }
}  // namespace

TEST(Event, ASetEventLetsEveryWaiterThroughUntilReset) {
  async::Event event;
  event.set();
  EXPECT_NO_THROW(testsupport::runTask(waitFor(&event)));
  // A second waiter passes as well, because waiting does not use up the set state.
  EXPECT_NO_THROW(testsupport::runTask(waitFor(&event)));
  event.reset();
  testsupport::Started<void> t(waitFor(&event));
  EXPECT_FALSE(t.runUntilDone(20ms));
}

TEST(Event, SetWakesAllWaitersFromTheMainLoopNotInsideSet) {
  async::Event event;
  testsupport::Started<void> a(waitFor(&event));
  testsupport::Started<void> b(waitFor(&event));
  EXPECT_FALSE(a.runUntilDone(10ms));
  event.set();
  // No loop turn has happened since set(), so a waiter that was already done would have run inside
  // that call.
  EXPECT_FALSE(a.done());
  EXPECT_TRUE(a.runUntilDone());
  EXPECT_TRUE(b.runUntilDone());
}

TEST(Event, SetFromAWorkerResumesTheWaiterOnTheMainThread) {
  async::Event event;
  auto run = [](async::Event* event) -> Task<bool> {
    auto main = std::this_thread::get_id();
    std::thread worker([event] {
      // The delay lets the coroutine suspend first, so the wake-up really comes from the worker.
      std::this_thread::sleep_for(10ms);
      event->set();
    });
    co_await event->wait();
    worker.join();
    co_return std::this_thread::get_id() == main;
  };
  EXPECT_TRUE(testsupport::runTask(run(&event)));
}

TEST(Event, CancellingAWaiterThrowsCancelled) {
  async::Event event;
  testsupport::Started<void> t(waitFor(&event));
  t.cancel();
  ASSERT_TRUE(t.runUntilDone());
  EXPECT_THROW(t.get(), async::Cancelled);
}

TEST(Event, ASetterThatOutlivesItsEventDoesNothing) {
  std::function<void()> setter;
  {
    async::Event event;
    setter = event.setter();
  }
  std::thread([setter] { setter(); }).join();
  // Runs whatever the late call may have queued, now that the event is gone.
  async::drainMainLoop();
  SUCCEED();
}
