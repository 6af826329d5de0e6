#include "async/ForkJoin.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "async/Pools.h"
#include "async/Runtime.h"
#include "async/WorkPriority.h"

namespace async {

struct ForkJoinPool::Job {
  const std::function<void(int, int)>* fn = nullptr;
  int count = 0;
  int chunk = 1;
  int helpers = 0;  // helpers that may still join besides the caller; guarded by the pool's mutex
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex mutex;
  std::condition_variable finished;
};

namespace {

using Job = ForkJoinPool::Job;

// Works one chunk of `job`; false when none was left.
bool claim(Job& job) {
  const int begin = job.next.fetch_add(job.chunk);
  if (begin >= job.count) return false;
  const int end = std::min(job.count, begin + job.chunk);
  (*job.fn)(begin, end);
  if (job.done.fetch_add(end - begin) + (end - begin) == job.count) {
    std::lock_guard lock(job.mutex);
    job.finished.notify_all();
  }
  return true;
}

// Whether a helper may join `job`: chunks are left and it has room for one more helper.
bool open(const Job& job) { return job.helpers > 0 && job.next.load() < job.count; }

}  // namespace

ForkJoinPool& ForkJoinPool::shared() {
  // The threads live until the process ends, so the pool is never destroyed under them.
  static ForkJoinPool* pool =
      new ForkJoinPool(poolSizes().forkJoinHelpers);  // NOLINT: intentionally never freed
  return *pool;
}

ForkJoinPool::ForkJoinPool(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
  // Fork-join work runs inside bulk jobs, which have ended when the shutdown hooks run.
  atShutdown([this] { stop(); });
}

void ForkJoinPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads = std::move(threads_);
    threads_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

std::shared_ptr<ForkJoinPool::Job> ForkJoinPool::post(int count, int chunk,
                                                      const std::function<void(int, int)>* fn,
                                                      int threads, bool first) {
  auto job = std::make_shared<Job>();
  job->fn = fn;
  job->count = std::max(0, count);
  job->chunk = std::max(1, chunk);
  job->helpers = threads > 0 ? threads - 1 : std::numeric_limits<int>::max();
  if (job->count == 0) return job;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return job;  // the caller does it all
    if (first) {
      jobs_.push_front(job);
    } else {
      jobs_.push_back(job);
    }
  }
  wake_.notify_all();
  return job;
}

void ForkJoinPool::wait(Job& job) {
  while (claim(job)) {
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                               [&](const std::shared_ptr<Job>& j) { return j.get() == &job; }),
                jobs_.end());
  }
  std::unique_lock lock(job.mutex);
  job.finished.wait(lock, [&] { return job.done.load() == job.count; });
}

void ForkJoinPool::forEach(int count, int chunk, const std::function<void(int, int)>& fn,
                           int threads) {
  if (count <= 0) return;
  auto job = post(count, chunk, &fn, threads);
  wait(*job);
}

void ForkJoinPool::work() {
  // Its work is a render's pixel work (smoothing rows, a transition's frames).
  lowerThread();
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] {
        return stopping_ ||
               std::any_of(jobs_.begin(), jobs_.end(), [](const auto& j) { return open(*j); });
      });
      if (stopping_) return;
      for (auto& j : jobs_) {
        if (open(*j)) {
          --j->helpers;
          job = j;
          break;
        }
      }
    }
    // Another thread may have claimed the last chunk since the wait ended.
    if (!job) continue;
    while (claim(*job)) {
    }
  }
}

}  // namespace async
