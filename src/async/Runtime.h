#pragma once

#include <coroutine>
#include <functional>
#include <memory>

#include "async/Callback.h"
#include "async/CancelToken.h"

namespace async {

// Records the calling thread as the main thread: the one thread on which every coroutine
// resumes and all of the system's state lives. Called once by main() and by the test main.
void initMainThread();
bool onMainThread();
// Ends the program with a message when called off the main thread. Active in every build type
// (it costs one thread-id comparison); used at service entry points and in every resume path.
void assertMainThread();

namespace detail {
void postFunction(std::function<void()> fn);
}  // namespace detail

// Queues `fn` to run on the main loop (the default GLib main context). Safe from any thread;
// `fn` is destroyed on the main thread.
template <class F>
requires PlainCallback<F>
void post(F fn) { detail::postFunction(std::function<void()>(std::move(fn))); }

// Ends the runtime in order, on the main thread, before any static is destroyed: every root
// task is cancelled and its frame destroyed, the worker pools are stopped and joined, then the
// shutdown hooks run, newest first (the log registers its flush first, so it runs last).
// Later use starts the pools again (tests). `atShutdown` may be called from any thread.
void shutdown();
void atShutdown(std::function<void()> hook);

namespace detail {

// The state of one spawned task tree: its root frame and its cancellation token.
struct RootState : std::enable_shared_from_this<RootState> {
  std::coroutine_handle<> frame;
  std::shared_ptr<CancelToken> token;
  int running = 0;
  bool finished = false;
  // Its owner let go of it while it ran: it is never resumed again and its frame is destroyed
  // from the main loop once the running step has ended.
  bool abandoned = false;
  ~RootState();
};

// Resumes a suspended coroutine of the tree `root` from the event loop (a timer, a GIO
// callback, a posted cancellation, a finished worker). An abandoned tree is not resumed.
// Main thread only.
void resume(std::coroutine_handle<> h, RootState* root);

// What every promise of the runtime carries; awaiters read it from the awaiting coroutine.
struct TaskContext {
  std::shared_ptr<CancelToken> token;
  RootState* root = nullptr;

  // True when the tree was abandoned: an await point then suspends for good instead of
  // continuing into the owner that is gone.
  bool abandoned() const { return root && root->abandoned; }
};

template <class P>
concept RuntimePromise = requires(P& p) {
  { p.context } -> std::convertible_to<TaskContext&>;
};

// Destroys every root task (the first step of shutdown).
void destroyRoots();
// Stops and joins the runtime's worker lanes (the second step of shutdown).
void stopWorkers();

}  // namespace detail
}  // namespace async
