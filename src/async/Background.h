#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "async/Task.h"
#include "async/Waiter.h"

namespace async {
namespace detail {

// Runs `job` on one of the shared worker threads.
void submitToWorker(std::function<void()> job);

template <class R>
struct BackgroundState {
  std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

template <class F>
class BackgroundAwaiter {
 public:
  using R = std::invoke_result_t<F&>;

  template <class G>
  explicit BackgroundAwaiter(G&& fn) : fn_(std::make_shared<F>(std::forward<G>(fn))) {}
  BackgroundAwaiter(const BackgroundAwaiter&) = delete;
  BackgroundAwaiter& operator=(const BackgroundAwaiter&) = delete;
  ~BackgroundAwaiter() {
    if (state_) state_->waiter->disarm();
  }

  bool await_ready() const noexcept { return false; }
  template <RuntimePromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    token_ = h.promise().context.token;
    if (token_ && token_->cancelled()) return false;
    state_ = std::make_shared<BackgroundState<R>>();
    state_->waiter->arm(h, h.promise().context.root);
    submitToWorker([state = state_, fn = fn_] {
      try {
        if constexpr (std::is_void_v<R>) {
          (*fn)();
          state->value.emplace(true);
        } else {
          state->value.emplace((*fn)());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      // The post hands the result to the main thread (GLib's context lock orders the writes).
      post([state] { state->waiter->wake(); });
    });
    return true;
  }

  R await_resume() {
    if (token_) token_->throwIfCancelled();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  std::shared_ptr<F> fn_;
  std::shared_ptr<CancelToken> token_;
  std::shared_ptr<BackgroundState<R>> state_;
};

}  // namespace detail

// `co_await async::background(fn)` runs `fn` on a worker thread and resumes the task on the
// main thread with its result or exception. If the task is cancelled meanwhile it resumes with
// Cancelled once `fn` returns. `fn` must own everything it uses and never touch the system's
// state.
template <class F>
detail::BackgroundAwaiter<std::decay_t<F>> background(F&& fn) {
  return detail::BackgroundAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

}  // namespace async
