#pragma once

// async: the runtime every other folder builds on: the lazy task and `spawn` on the GLib main
// context, cancellation, the clock and its timers, sleep and time-outs, events, signals, task
// groups and joins, background work on worker lanes and the fork-join pool, the adapter for
// GIO-style calls, GObject owners and observable fields. Includes nothing of the project.

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "async/Runtime.h"

namespace async {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  // How the task's start relates to its awaiter: a task that ends while its awaiter is still
  // starting it hands control back by returning, not by resuming the awaiter, so long loops of
  // synchronous completions never nest (also in builds without tail calls).
  enum class Start { starting, suspended };

  TaskContext context;
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;
  Start start = Start::suspended;
  bool endedWhileStarting = false;
  bool awaited = false;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& promise = h.promise();
      if (promise.start == Start::starting) {
        promise.endedWhileStarting = true;
        return std::noop_coroutine();
      }
      auto next = promise.continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (exception) std::rethrow_exception(exception);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (exception) std::rethrow_exception(exception);
  }
};

}  // namespace detail

// Compiler note (g++ 12): a temporary made by a lambda with owning captures or by brace
// initialisation, written inside a co_await expression, is destroyed twice. Name such a
// closure or object first, then co_await with it.
//
// A lazily started coroutine. Awaiting it runs it as a child of the awaiting task (sharing
// its cancellation) and returns its value or rethrows its exception. Move-only; the frame is
// destroyed with the Task.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { destroy(); }

  bool valid() const { return bool(handle_); }

  // Awaiting an empty or moved-from task, or a task a second time, throws std::logic_error.
  auto operator co_await() && noexcept { return Awaiter{handle_, nullptr}; }
  auto operator co_await() & noexcept { return Awaiter{handle_, nullptr}; }

  // Awaits the task as a child that is cancelled through `token` instead of the awaiting
  // task's own token (time-outs, groups); `token` should be a child of the awaiter's.
  auto withToken(std::shared_ptr<CancelToken> token) && noexcept {
    return Awaiter{handle_, std::move(token)};
  }

  // For the runtime's own drivers (spawn, whenAll, groups): starts the task with a context
  // and a continuation.
  Handle handle() const { return handle_; }

 private:
  struct Awaiter {
    Handle handle;
    std::shared_ptr<CancelToken> token;
    bool await_ready() const {
      if (!handle) throw std::logic_error("Leere Aufgabe erwartet");
      if (handle.promise().awaited) throw std::logic_error("Aufgabe ein zweites Mal erwartet");
      handle.promise().awaited = true;
      return handle.done();
    }
    template <detail::RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> parent) noexcept {
      auto& context = parent.promise().context;
      // An abandoned tree starts nothing more and is never resumed.
      if (context.abandoned()) return true;
      auto& child = handle.promise();
      child.context = context;
      if (token) child.context.token = token;
      child.continuation = parent;
      child.start = detail::PromiseBase::Start::starting;
      handle.resume();
      if (child.endedWhileStarting) return false;
      child.start = detail::PromiseBase::Start::suspended;
      return true;
    }
    T await_resume() { return handle.promise().take(); }
  };

  void destroy() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

  Handle handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Awaitable that hands the awaiting task's context over without suspending.
struct ContextAwaiter {
  TaskContext context;
  bool await_ready() const noexcept { return false; }
  template <RuntimePromise P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    context = h.promise().context;
    return context.abandoned();
  }
  TaskContext await_resume() const noexcept { return context; }
};

// `co_await async::currentContext()` gives the running task's context (its token and tree);
// for the runtime's own drivers.
inline ContextAwaiter currentContext() { return {}; }
}  // namespace detail

// `co_await async::currentToken()` gives the cancellation token of the running task.
struct CurrentTokenAwaiter : detail::ContextAwaiter {
  std::shared_ptr<CancelToken> await_resume() const noexcept { return context.token; }
};
inline CurrentTokenAwaiter currentToken() { return {}; }

// `co_await async::checkCancelled()` throws Cancelled when the running task was cancelled.
struct CheckCancelledAwaiter : detail::ContextAwaiter {
  void await_resume() const {
    if (context.token) context.token->throwIfCancelled();
  }
};
inline CheckCancelledAwaiter checkCancelled() { return {}; }

}  // namespace async
