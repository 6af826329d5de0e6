/*
 * Runs tasks concurrently beneath one awaiting coroutine. JoinAwaiter wraps each task in a
 * JoinRunner with its own child token and resumes the runners in order. They share one JoinState,
 * which counts unfinished work and keeps the first exception. The runner that brings the count to
 * zero transfers control to the parent, whose await then rethrows. whenAll builds on this:
 * storeResult writes each value into an optional held in whenAll's own frame.
 */
#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "async/Task.h"
#include "async/TaskGroup.h"

namespace async {
namespace detail {

struct JoinState {
  // With two tasks this starts at 3. If both end during start-up it is down to 1, start() takes it
  // to 0 and returns false, and the parent continues without suspending.
  std::size_t remaining = 0;
  std::coroutine_handle<> parent;
  std::exception_ptr first;
  bool cancelSiblings = false;
  std::vector<std::shared_ptr<CancelToken>> tokens;
};

struct JoinRunner {
  struct promise_type {
    TaskContext context;
    JoinState* join = nullptr;

    JoinRunner get_return_object() noexcept {
      return JoinRunner(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        auto* join = h.promise().join;
        // Only the last runner returns the parent's handle. Each runner stays suspended at its
        // final point, so its frame lives until ~JoinRunner destroys it.
        if (--join->remaining == 0) return join->parent;
        return std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };

  explicit JoinRunner(std::coroutine_handle<promise_type> h) : handle(h) {}
  JoinRunner(JoinRunner&& o) noexcept : handle(std::exchange(o.handle, {})) {}
  JoinRunner(const JoinRunner&) = delete;
  ~JoinRunner() {
    if (handle) handle.destroy();
  }
  std::coroutine_handle<promise_type> handle;
};

JoinRunner runJoined(Task<void> task, JoinState* join);

// Runs every task concurrently as a child of the awaiting task, each with its own child token,
// and resumes when all have ended; rethrows the first error. With `cancelSiblings`, the first
// failure cancels the others.
class JoinAwaiter {
 public:
  JoinAwaiter(std::vector<Task<void>> tasks, bool cancelSiblings) : tasks_(std::move(tasks)) {
    state_.cancelSiblings = cancelSiblings;
  }
  JoinAwaiter(const JoinAwaiter&) = delete;
  JoinAwaiter& operator=(const JoinAwaiter&) = delete;

  bool await_ready() const noexcept { return tasks_.empty(); }
  template <RuntimePromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    if (h.promise().context.abandoned()) return true;
    return start(h, h.promise().context);
  }
  void await_resume() {
    if (state_.first) std::rethrow_exception(state_.first);
  }

 private:
  bool start(std::coroutine_handle<> parent, const TaskContext& context);

  std::vector<Task<void>> tasks_;
  JoinState state_;
  // Declared after state_ and so destroyed before it: the runner frames hold pointers into state_.
  std::vector<JoinRunner> runners_;
};

template <class T>
struct JoinValue {
  using type = T;
};
template <>
struct JoinValue<void> {
  using type = std::monostate;
};
template <class T>
using JoinValueT = typename JoinValue<T>::type;

// `out` is a reference kept across the await, so the optional must outlive this task's frame.
template <class T>
Task<void> storeResult(Task<T> task, std::optional<JoinValueT<T>>& out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    out.emplace();
  } else {
    out.emplace(co_await std::move(task));
  }
}

}  // namespace detail

// Runs two tasks concurrently. If one fails, the other is cancelled and awaited, then the first
// error is thrown. A void task gives std::monostate.
template <class A, class B>
Task<std::pair<detail::JoinValueT<A>, detail::JoinValueT<B>>> whenAll(Task<A> a, Task<B> b) {
  std::optional<detail::JoinValueT<A>> ra;
  std::optional<detail::JoinValueT<B>> rb;
  std::vector<Task<void>> tasks;
  tasks.push_back(detail::storeResult(std::move(a), ra));
  tasks.push_back(detail::storeResult(std::move(b), rb));
  co_await detail::JoinAwaiter(std::move(tasks), true);
  // Reached only when neither task threw, so both optionals hold a value.
  co_return std::pair<detail::JoinValueT<A>, detail::JoinValueT<B>>(std::move(*ra), std::move(*rb));
}

}  // namespace async
