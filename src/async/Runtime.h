#pragma once

#include <coroutine>
#include <functional>
#include <memory>

#include "async/CancelToken.h"

namespace async {

// Records the calling thread as the main thread: the one thread on which every coroutine
// resumes and all of the system's state lives. Called once by main() and by the test main.
void initMainThread();
bool onMainThread();
// Cheap debug check at service entry points and in every resume path.
void assertMainThread();

// Queues `fn` to run on the main loop (the default GLib main context). Safe from any thread.
void post(std::function<void()> fn);

namespace detail {

// The state of one spawned task tree: its root frame and its cancellation token.
struct RootState : std::enable_shared_from_this<RootState> {
  std::coroutine_handle<> frame;
  std::shared_ptr<CancelToken> token;
  int running = 0;
  bool finished = false;
  ~RootState();
};

// Resumes a suspended coroutine of the tree `root` from the event loop (a timer, a GIO
// callback, a posted cancellation, a finished worker). Main thread only.
void resume(std::coroutine_handle<> h, RootState* root);

// What every promise of the runtime carries; awaiters read it from the awaiting coroutine.
struct TaskContext {
  std::shared_ptr<CancelToken> token;
  RootState* root = nullptr;
};

template <class P>
concept RuntimePromise = requires(P& p) {
  { p.context } -> std::convertible_to<TaskContext&>;
};

}  // namespace detail
}  // namespace async
