#include "async/Background.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "async/Pools.h"
#include "async/WorkPriority.h"

namespace async::detail {
namespace {

// A fixed set of threads working one queue. Started on first use; `stop` lets the running jobs
// end, joins the threads and destroys the jobs nobody ran on the calling (main) thread. With
// `lowered`, each thread goes below the players before its first job.
class WorkerPool {
 public:
  WorkerPool(unsigned threads, bool lowered) : size_(threads), lowered_(lowered) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stop(); }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) {
        stopping_ = false;
        for (unsigned i = 0; i < size_; ++i) threads_.emplace_back([this] { run(); });
      }
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  void stop() {
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads = std::move(threads_);
      threads_.clear();
      left = std::move(jobs_);
      jobs_.clear();
    }
    ready_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void run() {
    if (lowered_) lowerThread();
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const unsigned size_;
  const bool lowered_;
  // shared, guarded by mutex_
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

WorkerPool& pool(Lane lane) {
  static WorkerPool player(poolSizes().playerWorkers, false);
  static WorkerPool app(poolSizes().appWorkers, false);
  static WorkerPool bulk(poolSizes().bulkWorkers, true);
  switch (lane) {
    case Lane::player:
      return player;
    case Lane::app:
      return app;
    case Lane::bulk:
      break;
  }
  return bulk;
}

}  // namespace

void submitToWorker(Lane lane, std::function<void()> job) { pool(lane).submit(std::move(job)); }

void stopWorkers() {
  pool(Lane::player).stop();
  pool(Lane::app).stop();
  pool(Lane::bulk).stop();
}

}  // namespace async::detail
