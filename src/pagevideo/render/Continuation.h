#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "async/Event.h"
#include "async/Task.h"

namespace pagevideo {

// A field that holds at most one waiting task (a film page's pending load). `wait(start)`
// stores the awaiting task here and then runs `start`; `resume` wakes it with success or an
// error and empties the field, so a second, late resume finds nothing. The task resumes from
// the main loop, never inside the caller of `resume` (a WebKit signal). Cancelling the task
// ends its wait with async::Cancelled. Main thread only.
class Continuation {
  struct State {
    async::Event done;
    std::exception_ptr error;
  };

 public:
  // True from `wait` until `resume`.
  bool pending() const { return bool(state_); }

  // Wakes the waiting task with success (null) or `error`; nothing when none waits.
  void resume(std::exception_ptr error = nullptr) {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    state->error = std::move(error);
    state->done.set();
  }

  // Takes the field (a wait stored earlier is resumed with success by nobody: callers resume
  // it first), runs `start`, and returns once resumed, rethrowing the error it was given.
  async::Task<void> wait(std::function<void()> start) {
    auto state = std::make_shared<State>();
    state_ = state;
    start();
    co_await state->done.wait();
    if (state->error) std::rethrow_exception(state->error);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pagevideo
