#include "async/Background.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace async::detail {
namespace {

class WorkerPool {
 public:
  WorkerPool() {
    unsigned n = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      std::thread([this] { run(); }).detach();
    }
  }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  // shared, guarded by mutex_
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

void submitToWorker(std::function<void()> job) {
  // The workers are detached and live until the process ends, so the pool is never destroyed
  // under them.
  static WorkerPool* pool = std::make_unique<WorkerPool>().release();
  pool->submit(std::move(job));
}

}  // namespace async::detail
