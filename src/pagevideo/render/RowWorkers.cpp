#include "pagevideo/render/RowWorkers.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "async/Pools.h"
#include "async/Runtime.h"

namespace pagevideo {

struct RowWorkers::Job {
  const std::function<void(int, int)>* fn = nullptr;
  int count = 0;
  int chunk = 1;
  int helpers = 0;  // workers that may join besides the caller; guarded by the pool's mutex
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex mutex;
  std::condition_variable finished;
};

RowWorkers& RowWorkers::shared() {
  // The threads live until the process ends, so the pool is never destroyed under them.
  static RowWorkers* workers = new RowWorkers();  // NOLINT: intentionally never freed
  return *workers;
}

RowWorkers::RowWorkers() {
  const unsigned n = async::poolSizes().rowWorkers;
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  // Row work runs inside bulk jobs, which have ended when the shutdown hooks run.
  async::atShutdown([this] { stop(); });
}

void RowWorkers::stop() {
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

// Works one chunk of `job`; false when none was left.
bool RowWorkers::claim(Job& job) {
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

// Whether a worker may join `job`: rows are left and it has room for one more helper.
bool RowWorkers::open(const Job& job) { return job.helpers > 0 && job.next.load() < job.count; }

void RowWorkers::run(int count, int chunk, const std::function<void(int, int)>& fn, int threads) {
  if (count <= 0) return;
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->count = count;
  job->chunk = std::max(1, chunk);
  job->helpers = threads > 0 ? threads - 1 : std::numeric_limits<int>::max();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
  }
  wake_.notify_all();
  while (claim(*job)) {
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
  }
  std::unique_lock lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done.load() == job->count; });
}

void RowWorkers::work() {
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

}  // namespace pagevideo
