#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "async/Pools.h"
#include "async/Task.h"
#include "async/Waiter.h"

namespace async {
namespace detail {

// Runs `job` on one of the threads of `lane`.
void submitToWorker(Lane lane, std::function<void()> job);

template <class F, class R>
struct BackgroundState {
  std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
  std::unique_ptr<F> fn;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

template <class F>
class BackgroundAwaiter {
 public:
  using R = std::invoke_result_t<F&>;
  using State = BackgroundState<F, R>;

  template <class G>
  BackgroundAwaiter(Lane lane, G&& fn)
      : lane_(lane), fn_(std::make_unique<F>(std::forward<G>(fn))) {}
  BackgroundAwaiter(const BackgroundAwaiter&) = delete;
  BackgroundAwaiter& operator=(const BackgroundAwaiter&) = delete;
  ~BackgroundAwaiter() {
    if (state_) state_->waiter->disarm();
  }

  bool await_ready() const noexcept { return false; }
  template <RuntimePromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    if (h.promise().context.abandoned()) return true;
    token_ = h.promise().context.token;
    if (token_ && token_->cancelled()) return false;
    state_ = std::make_shared<State>();
    state_->fn = std::move(fn_);
    state_->waiter->arm(h, h.promise().context.root);
    submitToWorker(lane_, [state = state_]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          (*state->fn)();
          state->value.emplace(true);
        } else {
          state->value.emplace((*state->fn)());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      // The worker lets go of everything here: the closure, and a result nobody takes, end on
      // the main thread. The post hands the result over (GLib's context lock orders writes).
      post([state = std::move(state)] {
        state->fn.reset();
        state->waiter->wake();
      });
    });
    return true;
  }

  R await_resume() {
    if (token_) token_->throwIfCancelled();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  Lane lane_;
  std::unique_ptr<F> fn_;
  std::shared_ptr<CancelToken> token_;
  std::shared_ptr<State> state_;
};

}  // namespace detail

// `co_await async::background(fn)` runs `fn` on a worker thread of the bulk lane, below the
// players (the lane of render work), and resumes the task on the main thread with its result
// or exception. If the task is cancelled meanwhile it resumes with Cancelled once `fn`
// returns. `fn` must own everything it uses and never touch the system's state; `fn` and a
// result nobody took are destroyed on the main thread.
template <class F>
detail::BackgroundAwaiter<std::decay_t<F>> background(F&& fn) {
  return detail::BackgroundAwaiter<std::decay_t<F>>(Lane::bulk, std::forward<F>(fn));
}

// The same on the given lane: `Lane::player` for the players' own input and output,
// `Lane::app` for the application's own file work that a view waits for.
template <class F>
detail::BackgroundAwaiter<std::decay_t<F>> background(Lane lane, F&& fn) {
  return detail::BackgroundAwaiter<std::decay_t<F>>(lane, std::forward<F>(fn));
}

}  // namespace async
