#include "async/Runtime.h"

#include <cassert>
#include <thread>

#include <glib.h>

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
}  // namespace

void initMainThread() {
  gMainThread = std::this_thread::get_id();
  gMainThreadSet = true;
}

bool onMainThread() { return !gMainThreadSet || std::this_thread::get_id() == gMainThread; }

void assertMainThread() { assert(onMainThread() && "nur auf dem Haupt-Thread erlaubt"); }

void post(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, owned.release(), deletePosted);
}

namespace detail {

RootState::~RootState() = default;

void resume(std::coroutine_handle<> h, RootState* root) {
  assertMainThread();
  if (!root) {
    h.resume();
    return;
  }
  auto keep = root->shared_from_this();
  ++keep->running;
  h.resume();
  --keep->running;
}

}  // namespace detail
}  // namespace async
