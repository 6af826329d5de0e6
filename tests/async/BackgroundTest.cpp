/*
 * Checks that async::background runs a callable on a worker thread and brings its value or
 * exception back to the awaiting coroutine on the main thread, and how the pools are sized for a
 * number of processors. Tests that need only the outcome use testsupport::runTask; those that must
 * act while the work is still running hold a testsupport::Started. Several jobs spin on a shared
 * release flag, so the test decides when they end. That flag must be set before the test waits for
 * such a job to finish, or the wait cannot succeed.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

#include "async/Background.h"
#include "async/Pools.h"
#include "async/Timer.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::Task;

TEST(Background, RunsOnAWorkerAndResumesOnTheMainThread) {
  auto run = []() -> Task<bool> {
    auto main = std::this_thread::get_id();
    auto worker = co_await async::background([] { return std::this_thread::get_id(); });
    // The main id was taken before the await, so this shows both that the work ran elsewhere and
    // that the coroutine came back.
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
  // Atomic because the timer counts on the main thread while the job reads on a worker.
  std::atomic<int> ticks = 0;
  async::RepeatingTimer probe;
  probe.start(5ms, 0ms, [&] { ++ticks; });
  // The work lasts until the main loop has ticked often enough (a busy machine runs it slowly).
  auto run = [&]() -> Task<void> {
    co_await async::background([&] {
      // Without this limit a blocked main loop would keep the job waiting for ticks that never
      // come. With it the job ends and the final check reports the low count.
      const auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
      while (ticks < 10 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
      }
    });
  };
  testsupport::runTask(run());
  EXPECT_GE(ticks, 10);
}

namespace {
// The flags are shared pointers taken by value, so the coroutine frame and the job each keep them
// alive, whichever ends last.
Task<int> waitForRelease(std::shared_ptr<std::atomic<bool>> release,
                         std::shared_ptr<std::atomic<bool>> ended) {
  // Named first: g++ 12 destroys a lambda temporary with owning captures twice when it is
  // built inside a co_await expression.
  auto job = [release, ended] {
    while (!*release) std::this_thread::sleep_for(1ms);
    *ended = true;
    return 5;
  };
  co_return co_await async::background(std::move(job));
}
}  // namespace

TEST(Background, CancelledTaskResumesWithCancelledOnceTheWorkEnds) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  testsupport::Started<int> t(waitForRelease(release, ended));
  t.cancel();
  // Cancelling does not interrupt a callable that is already running: the task stays unfinished
  // until the job returns.
  EXPECT_FALSE(t.runUntilDone(50ms));
  *release = true;
  ASSERT_TRUE(t.runUntilDone());
  EXPECT_TRUE(*ended);
  // The job did return 5, but the cancelled task drops that value and reports Cancelled.
  EXPECT_THROW(t.get(), async::Cancelled);
}

namespace {

// Notes the thread it was destroyed on.
struct ThreadNote {
  // Destructors may run on different threads, so the mutex guards these fields.
  struct Seen {
    std::mutex mutex;
    std::thread::id closure, result;
    int count = 0;
  };
  std::shared_ptr<Seen> seen;
  bool isResult = false;
  ThreadNote(std::shared_ptr<Seen> s, bool result) : seen(std::move(s)), isResult(result) {}
  // Moving empties the source's pointer and the destructor skips an empty note, so a note counts
  // once however often it is moved. Declaring this constructor also removes copying, which makes a
  // closure holding a note move-only.
  ThreadNote(ThreadNote&& o) noexcept : seen(std::move(o.seen)), isResult(o.isResult) {}
  ~ThreadNote() {
    if (!seen) return;
    std::lock_guard lock(seen->mutex);
    (isResult ? seen->result : seen->closure) = std::this_thread::get_id();
    ++seen->count;
  }
};

Task<void> produceNote(std::shared_ptr<ThreadNote::Seen> seen,
                       std::shared_ptr<std::atomic<bool>> release) {
  auto job = [note = ThreadNote(seen, false), seen, release] {
    while (!*release) std::this_thread::sleep_for(1ms);
    return ThreadNote(seen, true);
  };
  auto result = co_await async::background(std::move(job));
}

}  // namespace

TEST(Background, ClosureAndAnUntakenResultEndOnTheMainThread) {
  auto seen = std::make_shared<ThreadNote::Seen>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  testsupport::Started<void> t(produceNote(seen, release));
  // The coroutine is dropped while the job still waits for release, so the result is produced
  // after its receiver has gone.
  t.reset();  // nobody will take the result
  *release = true;
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    {
      // The lock ends with this block, before the main loop runs: a note destroyed there locks the
      // same mutex on this thread and would deadlock.
      std::lock_guard lock(seen->mutex);
      if (seen->count >= 2) break;
    }
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(200), true);
  }
  std::lock_guard lock(seen->mutex);
  // A default thread id matches no running thread, so a note that was never destroyed fails here
  // too.
  EXPECT_EQ(seen->closure, std::this_thread::get_id());
  EXPECT_EQ(seen->result, std::this_thread::get_id());
}

TEST(Background, PlayerWorkDoesNotWaitBehindBulkWork) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::unique_ptr<testsupport::Started<void>>> bulk;
  // Occupies every bulk worker and leaves two more jobs queued behind them.
  for (unsigned i = 0; i < async::poolSizes().bulkWorkers + 2; ++i) {
    // The flag is a parameter, not a capture: the lambda object ends with each loop pass while its
    // coroutine runs on, and captures live in that object, not in the frame.
    auto block = [](std::shared_ptr<std::atomic<bool>> release) -> Task<void> {
      auto job = [release] {
        while (!*release) std::this_thread::sleep_for(1ms);
      };
      co_await async::background(std::move(job));
    };
    bulk.push_back(std::make_unique<testsupport::Started<void>>(block(release)));
  }
  auto read = []() -> Task<int> {
    co_return co_await async::background(async::Lane::player, [] { return 7; });
  };
  // The bulk jobs are still blocked at this point, so this returns only if the player lane has
  // workers of its own.
  EXPECT_EQ(testsupport::runTask(read()), 7);
  *release = true;
  for (auto& b : bulk) EXPECT_TRUE(b->runUntilDone());
}

TEST(Pools, SizedTogetherWithoutOversubscribingTheProcessors) {
  for (unsigned processors : {0u, 1u, 2u, 3u, 4u, 8u, 16u, 64u}) {
    SCOPED_TRACE(processors);
    auto s = async::poolSizesFor(processors);
    EXPECT_EQ(s.processors, std::max(1u, processors));
    EXPECT_GE(s.bulkWorkers, 1u);
    EXPECT_GE(s.playerWorkers, 1u);
    EXPECT_GE(s.encoderThreads, 1u);
    EXPECT_GE(s.decoderThreads, 1u);
    // Smoothing rows (helpers and the calling thread) and one encoder run at the same time.
    EXPECT_LE(s.forkJoinHelpers + 1 + s.encoderThreads, std::max(2u, s.processors));
  }
}

TEST(Pools, CountOnlyTheProcessorsTheProcessMayRunOn) {
  // A thread pinned to one processor, as a process pinned to a CPU set: one usable.
  unsigned pinned = 0, all = 0;
  // Affinity set with pid 0 applies to the calling thread only, so a separate thread keeps the
  // pinning away from the other tests.
  std::thread probe([&] {
    all = async::usableProcessors();
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed assertion leaves only this lambda; pinned then stays 0 and the check after the join
    // fails.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // Takes the first processor from the allowed set, since processor 0 need not belong to it.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    pinned = async::usableProcessors();
  });
  probe.join();
  EXPECT_EQ(pinned, 1u);
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, std::thread::hardware_concurrency());
}
