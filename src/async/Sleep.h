#pragma once

#include <memory>

#include "async/Clock.h"
#include "async/Task.h"
#include "async/Waiter.h"

namespace async {

// `co_await async::sleep(d)` suspends the task for `d` of the program's clock. Throws
// Cancelled promptly when the task is cancelled (also when it already was).
class SleepAwaiter {
 public:
  SleepAwaiter(Duration d, Duration tolerance) : delay_(d), tolerance_(tolerance) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  ~SleepAwaiter();

  bool await_ready() const noexcept { return false; }
  template <detail::RuntimePromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    return suspend(h, h.promise().context);
  }
  void await_resume();

 private:
  bool suspend(std::coroutine_handle<> h, const detail::TaskContext& context);

  Duration delay_;
  Duration tolerance_;
  std::shared_ptr<CancelToken> token_;
  std::shared_ptr<detail::Waiter> waiter_;
  ScheduledTimer timer_;
  CancelToken::Registration registration_;
};

inline SleepAwaiter sleep(Duration d, Duration tolerance = Duration::zero()) {
  return SleepAwaiter(d, tolerance);
}

}  // namespace async
