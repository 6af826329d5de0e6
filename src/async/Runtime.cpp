/*
 * Ties the coroutines to one main thread. postFunction() brings work there from other threads
 * through the GLib main loop, and resume() continues a suspended tree, counting its active steps
 * in `running`. shutdown() ends the roots before the workers and drains the loop after each, so
 * that the hooks come last.
 */
#include "async/Runtime.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <glib.h>

#include "async/Clock.h"

namespace async {
namespace {
std::thread::id gMainThread;
bool gMainThreadSet = false;

gboolean runPosted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
}

// shared, guarded by hooksMutex(): pools may register from the thread that first uses them.
std::mutex& hooksMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& shutdownHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
}  // namespace

void initMainThread() {
  gMainThread = std::this_thread::get_id();
  gMainThreadSet = true;
}

// Until initMainThread() has run, every thread passes as the main one.
bool onMainThread() { return !gMainThreadSet || std::this_thread::get_id() == gMainThread; }

void assertMainThread() {
  if (onMainThread()) return;
  std::fputs("Programmfehler: nur auf dem Haupt-Thread erlaubt\n", stderr);
  std::abort();
}

namespace detail {
void postFunction(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  // GLib calls deletePosted when it drops the source, so the function is freed whether or not it
  // ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, owned.release(), deletePosted);
}
}  // namespace detail

void atShutdown(std::function<void()> hook) {
  std::lock_guard lock(hooksMutex());
  shutdownHooks().push_back(std::move(hook));
}

void shutdown() {
  assertMainThread();
  detail::destroyRoots();
  drainMainLoop();
  detail::stopWorkers();
  // What the workers posted last (results, closures to destroy on this thread).
  drainMainLoop();
  // Moved out so that the hooks run without the lock; a hook that calls atShutdown() would
  // otherwise deadlock.
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(hooksMutex());
    hooks = std::move(shutdownHooks());
    shutdownHooks().clear();
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

namespace detail {

RootState::~RootState() = default;

void resume(std::coroutine_handle<> h, RootState* root) {
  assertMainThread();
  if (!root) {
    h.resume();
    return;
  }
  if (root->abandoned || root->finished) return;
  // The step may end the root and erase it from the live map; this reference keeps `running` valid
  // for the decrement.
  auto keep = root->shared_from_this();
  ++keep->running;
  h.resume();
  --keep->running;
}

}  // namespace detail
}  // namespace async
