#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "async/Task.h"
#include "async/Waiter.h"

namespace async {

// A flag that tasks await: `co_await event.wait()` returns at once while the event is set and
// otherwise suspends until `set()`. It stays set until `reset()`. Awaiting is cancellable
// (throws Cancelled). `set()` may be called from any thread: off the main thread it is handed
// to the main loop; waiters always resume on the main loop, never inside `set()`. Everything
// else is main thread only.
class Event {
 public:
  Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void set();
  void reset();
  bool isSet() const;

  // A callable that sets the event from any thread and does nothing once the event is gone;
  // for workers that may outlive it.
  std::function<void()> setter() const;

  class Awaiter;
  Awaiter wait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct Event::State {
  bool set = false;
  std::vector<std::weak_ptr<detail::Waiter>> waiters;
  void setOnMain();
};

class Event::Awaiter {
 public:
  explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Awaiter(const Awaiter&) = delete;
  Awaiter& operator=(const Awaiter&) = delete;
  ~Awaiter() {
    if (waiter_) waiter_->disarm();
  }

  bool await_ready() const noexcept { return state_->set; }
  template <detail::RuntimePromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    return suspend(h, h.promise().context);
  }
  void await_resume();

 private:
  bool suspend(std::coroutine_handle<> h, const detail::TaskContext& context);

  std::shared_ptr<State> state_;
  std::shared_ptr<CancelToken> token_;
  std::shared_ptr<detail::Waiter> waiter_;
  CancelToken::Registration registration_;
};

}  // namespace async
