#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "async/CancelToken.h"
#include "async/Task.h"
#include "async/Waiter.h"

namespace pagevideo {

// A field that holds at most one waiting task (a film page's pending load). `wait(start)`
// stores the awaiting task here and then runs `start`; `resume` wakes it with success or an
// error and empties the field, so a second, late resume finds nothing. The task resumes from
// the main loop, never inside the caller of `resume` (a WebKit signal). Cancelling the task
// ends its wait with async::Cancelled. Main thread only.
class Continuation {
  struct State {
    std::shared_ptr<async::detail::Waiter> waiter = std::make_shared<async::detail::Waiter>();
    std::exception_ptr error;
    bool abandoned = false;  // the waiting frame has gone or stopped waiting
  };

 public:
  class Awaiter {
   public:
    Awaiter(Continuation& field, std::function<void()> start)
        : field_(field), start_(std::move(start)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      if (state_) {
        state_->abandoned = true;
        state_->waiter->disarm();
      }
    }

    bool await_ready() const noexcept { return false; }
    template <async::detail::RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> h) {
      token_ = h.promise().context.token;
      if (token_ && token_->cancelled()) return false;
      state_ = std::make_shared<State>();
      state_->waiter->arm(h, h.promise().context.root);
      field_.state_ = state_;
      if (token_) {
        std::weak_ptr<State> weak = state_;
        registration_ = token_->onCancel([weak] {
          if (auto s = weak.lock()) s->waiter->wakeLater();
        });
      }
      start_();
      return true;
    }
    void await_resume() {
      registration_.reset();
      if (token_ && token_->cancelled()) {
        if (state_) state_->abandoned = true;
        throw async::Cancelled();
      }
      if (state_->error) std::rethrow_exception(state_->error);
    }

   private:
    Continuation& field_;
    std::function<void()> start_;
    std::shared_ptr<async::CancelToken> token_;
    std::shared_ptr<State> state_;
    async::CancelToken::Registration registration_;
  };

  bool pending() const { return state_ && !state_->abandoned; }

  // Wakes the waiting task with success (null) or `error`; nothing when none waits.
  void resume(std::exception_ptr error = nullptr) {
    auto state = std::exchange(state_, nullptr);
    if (!state || state->abandoned) return;
    state->error = std::move(error);
    state->abandoned = true;
    state->waiter->wakeLater();
  }

  // `co_await field.wait(start)`: see the class comment.
  [[nodiscard]] Awaiter wait(std::function<void()> start) {
    return Awaiter(*this, std::move(start));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pagevideo
