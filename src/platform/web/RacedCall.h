#pragma once

// WebKit answers a script call or snapshot only once the page has answered it, even when the
// call's cancellable is cancelled: a page that hangs never does. A raced call completes at its
// caller as soon as the first of these comes: the page's answer, the cancellation, or the end
// of an optional time limit. The WebKit call itself goes on; its late answer is dropped.

#include <functional>

#include <gio/gio.h>

#include "async/Clock.h"

namespace platform::web {

// Starts a WebKit call through `run(callback, data)` (which passes `callback` and `data` on to
// the WebKit function, without a cancellable) and completes a GTask of `source` made with
// `cancellable`, `done` and `data` with `take`'s result of the WebKit answer (an owned pointer
// freed with `free` when nobody takes it), or with G_IO_ERROR_CANCELLED once `cancellable` is
// cancelled (from the main loop, never inside the cancelling call), or with
// G_IO_ERROR_TIMED_OUT ("Zeitüberschreitung") when `limit` of the program's clock is above
// zero and passes first. Main thread.
void raceCall(GObject* source, GCancellable* cancellable, GAsyncReadyCallback done, gpointer data,
              const std::function<void(GAsyncReadyCallback, gpointer)>& run,
              std::function<gpointer(GObject*, GAsyncResult*, GError**)> take, GDestroyNotify free,
              async::Duration limit = async::Duration::zero());

// The pointer a raced call completed with (owned by the caller), or null with `error` set.
gpointer raceResult(GAsyncResult* result, GError** error);

}  // namespace platform::web
