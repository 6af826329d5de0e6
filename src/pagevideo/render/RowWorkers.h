#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pagevideo {

// A process-wide set of threads that split row ranges of pixel work. `run` blocks its caller,
// which works on its own job too, until every row is done; several callers may run at once.
// The threads are joined at shutdown; afterwards callers do all rows themselves.
class RowWorkers {
 public:
  static RowWorkers& shared();

  // Calls fn(begin, end) over [0, count) in chunks of `chunk` rows, on the workers and the
  // calling thread: on at most `threads` threads, the caller counted, when it is above 0.
  // `fn` must not throw.
  void run(int count, int chunk, const std::function<void(int, int)>& fn, int threads = 0);

  int threads() const { return int(threads_.size()) + 1; }

 private:
  struct Job;
  RowWorkers();
  void work();
  void stop();
  static bool claim(Job& job);
  static bool open(const Job& job);

  // shared, guarded by mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace pagevideo
