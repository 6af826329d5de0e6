#pragma once

#include <coroutine>
#include <memory>

#include "async/Runtime.h"

namespace async::detail {

// The resumption of one suspended await point, shared between the awaiter and whatever
// completes it (a timer, a GIO callback, a worker, a cancellation). The awaiter disarms it in
// its destructor, so a completion that arrives after the awaiting frame is gone does nothing.
// Main thread only.
struct Waiter : std::enable_shared_from_this<Waiter> {
  std::coroutine_handle<> handle;
  std::weak_ptr<RootState> root;
  bool armed = false;

  void arm(std::coroutine_handle<> h, RootState* r) {
    handle = h;
    root = r ? r->weak_from_this() : std::weak_ptr<RootState>();
    armed = true;
  }
  void disarm() { armed = false; }

  // Resumes the awaiting coroutine now; called from the main loop.
  void wake() {
    if (!armed) return;
    armed = false;
    auto r = root.lock();
    resume(handle, r.get());
  }

  // Resumes it from the main loop later; for callers that run inside other code (a cancel).
  void wakeLater() {
    post([self = shared_from_this()] { self->wake(); });
  }
};

}  // namespace async::detail
