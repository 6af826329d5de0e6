#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/Task.h"

namespace async {
namespace detail {

// Runs one child of a group; at its end it hands control to the task waiting on the group.
struct GroupRunner {
  struct promise_type {
    TaskContext context;
    std::coroutine_handle<>* waiting = nullptr;  // the group's waiting task
    const bool* launching = nullptr;             // the group is starting children right now

    GroupRunner get_return_object() noexcept {
      return GroupRunner(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        auto& p = h.promise();
        // A child that ends while the group starts others is picked up by whoever started
        // them; resuming the waiter from inside that loop would run it on a frame in use.
        if (*p.launching || !*p.waiting) return std::noop_coroutine();
        return std::exchange(*p.waiting, {});
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };

  explicit GroupRunner(std::coroutine_handle<promise_type> h) : handle(h) {}
  GroupRunner(GroupRunner&& o) noexcept : handle(std::exchange(o.handle, {})) {}
  GroupRunner(const GroupRunner&) = delete;
  ~GroupRunner() {
    if (handle) handle.destroy();
  }
  std::coroutine_handle<promise_type> handle;
};

template <class T>
struct GroupState {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  struct Outcome {
    std::optional<Value> value;
    std::exception_ptr error;
  };

  std::size_t width = 0;  // 0: no limit
  bool bound = false;
  TaskContext context;  // the children's: a child token of the group's task
  std::deque<Task<T>> queued;
  std::list<GroupRunner> runners;
  std::size_t running = 0;
  std::deque<Outcome> finished;  // in finish order, not yet taken
  std::coroutine_handle<> waiting;
  bool launching = false;

  GroupState() = default;
  GroupState(const GroupState&) = delete;
  GroupState& operator=(const GroupState&) = delete;
  ~GroupState() {
    // Children still running are cancelled and their frames destroyed with the group.
    if (context.token) context.token->cancel();
  }

  bool idle() const { return running == 0 && queued.empty(); }

  void bind(const TaskContext& parent) {
    if (bound) return;
    bound = true;
    context = {CancelToken::childOf(parent.token), parent.root};
    launch();
  }

  // Starts queued children while the width allows.
  void launch() {
    if (!bound || launching) return;
    startQueued();
    sweep();
  }

  void sweep() {
    runners.remove_if([](const GroupRunner& r) { return r.handle.done(); });
  }

  static GroupRunner run(Task<T> task, GroupState* group) {
    Outcome outcome;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        outcome.value.emplace(true);
      } else {
        outcome.value.emplace(co_await std::move(task));
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    group->finished.push_back(std::move(outcome));
    --group->running;
    group->launchFromChild();
  }

  // From a child that ended. A runner cannot sweep itself, so nothing is swept here.
  void launchFromChild() {
    if (launching) return;  // the loop that started this child goes on by itself
    startQueued();
  }

  void startQueued() {
    launching = true;
    while (!queued.empty() && (width == 0 || running < width)) {
      auto task = std::move(queued.front());
      queued.pop_front();
      ++running;
      runners.push_back(run(std::move(task), this));
      auto& promise = runners.back().handle.promise();
      promise.context = context;
      promise.waiting = &waiting;
      promise.launching = &launching;
      runners.back().handle.resume();
    }
    launching = false;
  }
};

// Suspends the group's task until a child has ended (`all`: until every child has).
template <class T>
struct GroupWaitAwaiter {
  GroupState<T>* group;
  bool all;
  std::coroutine_handle<> suspended = {};

  // A waiting frame destroyed before a child ended (its owner let go of it) is not resumed.
  ~GroupWaitAwaiter() {
    if (suspended && group->waiting == suspended) group->waiting = {};
  }

  bool ready() const { return all ? group->idle() : (!group->finished.empty() || group->idle()); }
  bool await_ready() const noexcept { return group->bound && ready(); }
  template <RuntimePromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    if (h.promise().context.abandoned()) return true;
    group->bind(h.promise().context);
    if (ready()) return false;
    group->waiting = suspended = h;
    return true;
  }
  void await_resume() { group->sweep(); }
};

}  // namespace detail

// Children that run concurrently as children of the task that owns the group, each with its
// own child token. A failure does not cancel its siblings. `width` limits how many run at once
// (0: no limit); the rest wait their turn in the order added.
//
// A group made with `co_await TaskGroup<T>::start(width)` starts each child when it is added;
// a group constructed directly starts its children at its first await. `next()` gives the
// results in the order the children end (rethrowing a child's error at its turn) and nothing
// once all have been taken; `wait()` awaits every child and rethrows the first error not yet
// taken. Cancelling the owning task cancels every child; destroying the group cancels and
// destroys the children still running. Main thread only.
template <class T = void>
class TaskGroup {
 public:
  using Value = typename detail::GroupState<T>::Value;

  explicit TaskGroup(std::size_t width = 0) : state_(std::make_unique<detail::GroupState<T>>()) {
    state_->width = width;
  }
  TaskGroup(TaskGroup&&) noexcept = default;
  TaskGroup& operator=(TaskGroup&&) noexcept = default;

  struct StartAwaiter : detail::ContextAwaiter {
    std::size_t width;
    TaskGroup await_resume() const {
      TaskGroup group(width);
      group.state_->bind(context);
      return group;
    }
  };
  static StartAwaiter start(std::size_t width = 0) {
    StartAwaiter a;
    a.width = width;
    return a;
  }

  void add(Task<T> task) {
    state_->queued.push_back(std::move(task));
    state_->launch();
  }
  // Children added whose results were not taken yet.
  std::size_t size() const {
    return state_->queued.size() + state_->running + state_->finished.size();
  }
  bool empty() const { return size() == 0; }

  // The next result in finish order; nothing once every child's result was taken. For a
  // group of void tasks: true per ended child, false at the end.
  using Next = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
  Task<Next> next() {
    auto* group = state_.get();
    co_await detail::GroupWaitAwaiter<T>{group, false};
    if (group->finished.empty()) co_return Next{};
    auto outcome = std::move(group->finished.front());
    group->finished.pop_front();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (std::is_void_v<T>) {
      co_return true;
    } else {
      co_return std::move(*outcome.value);
    }
  }

  Task<void> wait() {
    auto* group = state_.get();
    while (!group->bound || !group->idle()) {
      co_await detail::GroupWaitAwaiter<T>{group, true};
    }
    auto finished = std::move(group->finished);
    group->finished.clear();
    for (auto& outcome : finished) {
      if (outcome.error) std::rethrow_exception(outcome.error);
    }
  }

 private:
  std::unique_ptr<detail::GroupState<T>> state_;
};

}  // namespace async
