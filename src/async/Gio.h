#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <gio/gio.h>

#include "async/GObjectPtr.h"
#include "async/Task.h"
#include "async/Waiter.h"

namespace async {

// A failed GIO-style call, with its origin kept.
class GioError : public std::runtime_error {
 public:
  GioError(GQuark domain, int code, const std::string& message)
      : std::runtime_error(message), domain_(domain), code_(code) {}
  GQuark domain() const { return domain_; }
  int code() const { return code_; }
  bool matches(GQuark domain, int code) const { return domain_ == domain && code_ == code; }

 private:
  GQuark domain_;
  int code_;
};

// Throws GioError for `error` (and frees it); does nothing for null.
void throwIfError(GError* error);

namespace detail {

template <class R>
struct GioState {
  std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  GError* error = nullptr;
  bool starting = false;
  ~GioState() {
    if (error) g_error_free(error);
  }
};

template <class Start, class Finish>
class GioAwaiter {
 public:
  using R = std::invoke_result_t<Finish&, GObject*, GAsyncResult*, GError**>;
  using State = GioState<R>;

  GioAwaiter(Start start, Finish finish) : start_(std::move(start)), finish_(std::move(finish)) {}
  GioAwaiter(const GioAwaiter&) = delete;
  GioAwaiter& operator=(const GioAwaiter&) = delete;
  ~GioAwaiter() {
    if (state_ && state_->waiter->armed) {
      // The frame is going away mid-call: stop the call; its completion finds nothing armed.
      state_->waiter->disarm();
      g_cancellable_cancel(state_->cancellable.get());
    }
  }

  bool await_ready() const noexcept { return false; }
  template <RuntimePromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    if (h.promise().context.abandoned()) return true;
    token_ = h.promise().context.token;
    if (token_ && token_->cancelled()) return false;
    state_ = std::make_shared<State>();
    state_->waiter->arm(h, h.promise().context.root);
    if (token_) {
      std::weak_ptr<State> weak = state_;
      registration_ = token_->onCancel([weak] {
        if (auto s = weak.lock()) g_cancellable_cancel(s->cancellable.get());
      });
    }
    auto call = std::make_unique<Call>(Call{state_, finish_});
    state_->starting = true;
    start_(state_->cancellable.get(), &GioAwaiter::completed, call.release());
    state_->starting = false;
    return true;
  }

  R await_resume() {
    registration_.reset();
    if (!state_) throw Cancelled();
    if (state_->error) {
      GError* e = std::exchange(state_->error, nullptr);
      bool cancelled = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (cancelled && token_ && token_->cancelled()) {
        g_error_free(e);
        throw Cancelled();
      }
      throwIfError(e);
    }
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  // What travels through the C call as its user data, from start to completion.
  struct Call {
    std::shared_ptr<State> state;
    Finish finish;
  };

  static void completed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    auto& state = *call->state;
    // Always finish, so the result's resources are released even when nobody waits.
    if constexpr (std::is_void_v<R>) {
      call->finish(source, result, &state.error);
      state.value.emplace(true);
    } else {
      state.value.emplace(call->finish(source, result, &state.error));
    }
    if (state.starting) {
      state.waiter->wakeLater();
    } else {
      state.waiter->wake();
    }
  }

  Start start_;
  Finish finish_;
  std::shared_ptr<CancelToken> token_;
  std::shared_ptr<State> state_;
  CancelToken::Registration registration_;
};

}  // namespace detail

// Awaits any GIO-style asynchronous call. `start(GCancellable*, GAsyncReadyCallback, gpointer)`
// begins it; `finish(GObject* source, GAsyncResult*, GError**)` collects its result and should
// return an owning type (GObjectPtr, std::string ...). The call's GCancellable is cancelled
// with the task; then the await throws Cancelled. A GError becomes GioError.
template <class Start, class Finish>
detail::GioAwaiter<Start, Finish> gio(Start start, Finish finish) {
  return detail::GioAwaiter<Start, Finish>(std::move(start), std::move(finish));
}

}  // namespace async
