/*
 * Covers a TaskGroup whose children return values: next() hands them out in the order they finish
 * and gives an empty optional at the end. The children report to one shared Load, from which the
 * tests read who has started, how many run and the peak. Time comes from a manual clock, so the
 * finishing order follows from the sleep lengths alone.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/Sleep.h"
#include "async/TaskGroup.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

namespace {

// running counts children that are inside their sleep, most is the highest value it reached, and
// started lists ids in starting order.
struct Load {
  int running = 0;
  int most = 0;
  std::vector<int> started;
};

// A negative id makes the child fail after its sleep: -1 throws "Download 1 fehlgeschlagen".
Task<int> work(int id, async::Duration d, Load* load) {
  load->started.push_back(id);
  // The child counts itself before the peak is taken, so with one already running the second gives
  // 2.
  load->most = std::max(load->most, ++load->running);
  try {
    co_await async::sleep(d);
  } catch (...) {
    // Cancellation comes through here too, so running returns to 0 however a child ends.
    --load->running;
    throw;
  }
  --load->running;
  if (id < 0) throw std::runtime_error("Download " + std::to_string(-id) + " fehlgeschlagen");
  co_return id;
}

}  // namespace

TEST(TaskGroup, StartsChildrenWhenAddedAndGivesResultsInFinishOrder) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  Load load;
  auto run = [](Load* load) -> Task<std::vector<int>> {
    auto group = co_await async::TaskGroup<int>::start();
    group.add(work(1, 3s, load));
    group.add(work(2, 1s, load));
    group.add(work(3, 2s, load));
    // Started before anything was awaited.
    if (load->started.size() != 3) throw std::logic_error("nicht gestartet");
    std::vector<int> order;
    while (auto r = co_await group.next()) order.push_back(*r);
    co_return order;
  };
  testsupport::Started<std::vector<int>> t(run(&load));
  clock.advance(5s);
  ASSERT_TRUE(t.done());
  // The sleeps of 3s, 1s and 2s end in the order 2, 3, 1, unlike the order of adding.
  EXPECT_EQ(t.get(), std::vector<int>({2, 3, 1}));
}

TEST(TaskGroup, WidthLimitsHowManyRunAtOnce) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  Load load;
  auto run = [](Load* load) -> Task<int> {
    auto group = co_await async::TaskGroup<int>::start(2);
    for (int i = 1; i <= 5; ++i) group.add(work(i, 1s, load));
    int sum = 0;
    while (auto r = co_await group.next()) sum += *r;
    co_return sum;
  };
  testsupport::Started<int> t(run(&load));
  // Children 1 and 2 end at 1s and make room for 3 and 4. Child 5 is still queued at 1.5s.
  clock.advance(1500ms);
  EXPECT_FALSE(t.done());
  EXPECT_EQ(load.started, std::vector<int>({1, 2, 3, 4}));
  clock.advance(2s);
  ASSERT_TRUE(t.done());
  EXPECT_EQ(t.get(), 15);
  EXPECT_EQ(load.most, 2);
}

TEST(TaskGroup, AnErrorComesAtItsTurnAndSiblingsRunOn) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  Load load;
  auto run = [](Load* load) -> Task<std::string> {
    auto group = co_await async::TaskGroup<int>::start();
    group.add(work(-1, 1s, load));
    group.add(work(2, 2s, load));
    std::string log;
    // The try sits inside the loop because an error from next() uses up one child's turn, not the
    // group. Later calls still deliver the rest.
    for (;;) {
      try {
        auto r = co_await group.next();
        if (!r) break;
        log += std::to_string(*r) + ";";
      } catch (const std::runtime_error& e) {
        log += std::string(e.what()) + ";";
      }
    }
    co_return log;
  };
  testsupport::Started<std::string> t(run(&load));
  clock.advance(3s);
  ASSERT_TRUE(t.done());
  EXPECT_EQ(t.get(), "Download 1 fehlgeschlagen;2;");
}

TEST(TaskGroup, CancellingTheOwnerCancelsEveryChild) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  Load load;
  auto run = [](Load* load) -> Task<void> {
    // Width 1 leaves children 2 and 3 queued behind the first, so the cancellation has to deal
    // with running and waiting children alike.
    auto group = co_await async::TaskGroup<int>::start(1);
    for (int i = 1; i <= 3; ++i) group.add(work(i, 1h, load));
    co_await group.wait();
  };
  testsupport::Started<void> t(run(&load));
  t.cancel();
  ASSERT_TRUE(t.runUntilDone());
  EXPECT_THROW(t.get(), async::Cancelled);
  EXPECT_EQ(load.running, 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(TaskGroup, AWaiterDestroyedBeforeTheChildrenEndIsNeverResumed) {
  async::ManualClock clock;
  async::ScopedClock use(clock);
  Load load;
  async::TaskGroup<int> group;  // outlives the task that waits on it, like an owner's member
  group.add(work(1, 1s, &load));
  {
    auto waitOn = [](async::TaskGroup<int>* group) -> Task<void> { co_await group->next(); };
    testsupport::Started<void> waiter(waitOn(&group));
    // The child runs since add(); the waiter is merely suspended in next() and is destroyed at the
    // end of this block.
    EXPECT_EQ(load.started.size(), 1u);
  }
  clock.advance(2s);
  EXPECT_EQ(load.running, 0);
  // The result that nobody fetched still counts towards size().
  EXPECT_EQ(group.size(), 1u);
}
