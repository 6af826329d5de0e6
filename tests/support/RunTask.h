#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include <glib.h>

#include "async/Spawn.h"
#include "async/Task.h"
#include "support/Patience.h"

namespace testsupport {

// A task started as a root task whose outcome a test reads after driving the main loop or a
// manual clock. GoogleTest's ASSERT_* cannot be used inside a coroutine: assert on `get()`.
template <class T>
class Started {
 public:
  struct State {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool finished = false;
  };

  explicit Started(async::Task<T> task) : state_(std::make_shared<State>()) {
    handle_ = async::spawn(wrap(std::move(task), state_));
  }

  bool done() const { return state_->finished; }
  void cancel() const { handle_.cancel(); }
  // Drops the task: cancels it and destroys its frame.
  void reset() { handle_.reset(); }
  // The task's value, or its exception rethrown. Only once done.
  T get() {
    if (!state_->finished) throw std::logic_error("Aufgabe läuft noch");
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }
  // Runs the main loop until the task has ended or `timeout` passed (real time).
  bool runUntilDone(std::chrono::milliseconds timeout = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!state_->finished && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(200), true);
    }
    return state_->finished;
  }

 private:
  static async::Task<void> wrap(async::Task<T> task, std::shared_ptr<State> state) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        state->value.emplace(true);
      } else {
        state->value.emplace(co_await std::move(task));
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    state->finished = true;
  }

  std::shared_ptr<State> state_;
  async::ScopedTask handle_;
};

// Runs `task` to its end on the main loop, with a watchdog, and returns its value or rethrows
// its exception.
template <class T>
T runTask(async::Task<T> task, std::chrono::milliseconds watchdog = kPatience) {
  Started<T> started(std::move(task));
  if (!started.runUntilDone(watchdog)) {
    started.reset();
    throw std::runtime_error("Watchdog: Aufgabe nicht rechtzeitig beendet");
  }
  return started.get();
}

// Runs the main loop until `done` or `timeout` (real time) passed; returns `done()`. The way to
// wait for a condition (a published value, a server's record, an event).
inline bool runLoopUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(200), true);
  }
  return done();
}

}  // namespace testsupport
