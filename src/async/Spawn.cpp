/*
 * Starts top-level tasks and keeps their state alive until they end. spawn() wraps the task in a
 * RootRunner, enters its RootState in liveRoots() and runs the first step at once. A root ends by
 * itself through FinalAwaiter, or is destroyed early through destroyNow(); both paths meet in
 * finishRoot(). A root with a step on the call stack cannot be destroyed on the spot, so
 * ScopedTask::reset() marks it abandoned and posts the destruction.
 */
#include "async/Spawn.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

namespace async {
namespace {

std::function<void(const std::string&)>& reporter() {
  static std::function<void(const std::string&)> r;
  return r;
}

// Running roots stay alive here until they end.
std::unordered_map<detail::RootState*, std::shared_ptr<detail::RootState>>& liveRoots() {
  static std::unordered_map<detail::RootState*, std::shared_ptr<detail::RootState>> roots;
  return roots;
}

// The fields are set before the erase, which may drop the last reference and free `state`.
void finishRoot(detail::RootState* state) {
  state->finished = true;
  state->frame = {};
  liveRoots().erase(state);
}

struct RootRunner {
  struct promise_type {
    detail::TaskContext context;

    RootRunner get_return_object() noexcept {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        // Read before h.destroy(), which frees the promise together with the frame.
        auto* state = h.promise().context.root;
        h.destroy();
        finishRoot(state);
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

// Destroying a suspended frame destroys its children and their awaiters, which disarm their
// timers and callbacks.
void destroyNow(detail::RootState* root) {
  if (root->finished || root->running != 0) return;
  auto frame = root->frame;
  // Cleared first, so a destructor in the frame that leads back here finds no frame to destroy
  // twice.
  root->frame = {};
  if (frame) frame.destroy();
  finishRoot(root);
}

void destroyLater(const std::shared_ptr<detail::RootState>& root) {
  if (root->finished) return;
  if (root->running != 0) {
    // Tries again from the main loop until no step is active; the captured reference keeps the
    // root alive meanwhile.
    post([root] { destroyLater(root); });
    return;
  }
  destroyNow(root.get());
}

RootRunner runRoot(Task<void> task) {
  // A root has no awaiter to receive an exception. Cancellation therefore ends it silently and
  // other errors are reported; one that escaped from here would reach std::terminate().
  try {
    co_await std::move(task);
  } catch (const Cancelled&) {
  } catch (const std::exception& e) {
    reportError(std::string("Unbehandelter Fehler in einer Aufgabe: ") + e.what());
  } catch (...) {
    reportError("Unbehandelter Fehler in einer Aufgabe");
  }
}

}  // namespace

void setErrorReporter(std::function<void(const std::string&)> r) { reporter() = std::move(r); }

void reportError(const std::string& message) {
  if (reporter()) {
    reporter()(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

void TaskHandle::cancel() const {
  if (root_ && !root_->finished && root_->token) root_->token->cancel();
}

bool TaskHandle::done() const { return !root_ || root_->finished; }

TaskHandle spawn(Task<void> task) {
  assertMainThread();
  auto state = std::make_shared<detail::RootState>();
  state->token = CancelToken::make();
  auto runner = runRoot(std::move(task));
  // The runner is still suspended at its start, so the context is in place before the task's first
  // await reads it.
  runner.handle.promise().context = {state->token, state.get()};
  state->frame = runner.handle;
  // Must precede the resume: a task that never suspends finishes inside it, and adding it
  // afterwards would leave a finished root in the map.
  liveRoots().emplace(state.get(), state);
  detail::resume(runner.handle, state.get());
  return TaskHandle(state);
}

ScopedTask& ScopedTask::operator=(ScopedTask&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

namespace detail {
// Reaches into the handle's root for ScopedTask::reset.
struct RootAccess : TaskHandle {
  static std::shared_ptr<RootState> of(const TaskHandle& h) {
    return static_cast<const RootAccess&>(h).root_;
  }
};
}  // namespace detail

void ScopedTask::reset() {
  auto root = detail::RootAccess::of(handle_);
  // Emptied before the cancel, so a nested reset() finds nothing to do. From here on only the
  // local `root` is used.
  handle_ = TaskHandle();
  if (!root || root->finished) return;
  if (root->running != 0) {
    // Reset from inside the task itself (its owner is going away): it must never run on into
    // the owner. Mark it, so that its next await suspends for good, and destroy the frame
    // once this step has ended.
    root->abandoned = true;
    root->token->cancel();
    post([root] { destroyLater(root); });
    return;
  }
  root->token->cancel();
  destroyNow(root.get());
}

namespace detail {
void destroyRoots() {
  std::vector<std::shared_ptr<RootState>> roots;
  // Copied first, because destroyNow() erases from liveRoots() and would upset the iteration.
  for (auto& [state, root] : liveRoots()) roots.push_back(root);
  for (auto& root : roots) {
    if (root->finished) continue;
    root->token->cancel();
    if (root->running == 0) {
      destroyNow(root.get());
    } else {
      // Only marked, since one of its steps is still on the stack; resume() refuses it from now
      // on.
      root->abandoned = true;
    }
  }
}
}  // namespace detail

}  // namespace async
