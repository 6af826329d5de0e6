#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <glib-object.h>

#include "async/Callback.h"

namespace async {

// Disconnects a GObject signal handler in its destructor. Holds the instance weakly: once the
// instance is finalized (which drops its handlers) there is nothing left to do.
// Main thread only.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : id_(id) {
    if (instance) {
      instance_ = G_OBJECT(instance);
      g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
  }
  SignalConnection(SignalConnection&& o) noexcept { *this = std::move(o); }
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      reset();
      if (o.instance_) {
        g_object_remove_weak_pointer(o.instance_, reinterpret_cast<gpointer*>(&o.instance_));
        instance_ = o.instance_;
        g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      }
      id_ = std::exchange(o.id_, 0);
      o.instance_ = nullptr;
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }
  void reset() {
    if (instance_) {
      if (id_) g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
    instance_ = nullptr;
    id_ = 0;
  }
  bool connected() const { return instance_ && id_; }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

namespace detail {

template <class F>
struct SignalTraits : SignalTraits<decltype(&F::operator())> {};
template <class C, class R, class... Args>
struct SignalTraits<R (C::*)(Args...) const> {
  using Result = R;
  static R call(Args... args, gpointer data) { return (*static_cast<C*>(data))(args...); }
};
template <class C, class R, class... Args>
struct SignalTraits<R (C::*)(Args...)> {
  using Result = R;
  static R call(Args... args, gpointer data) { return (*static_cast<C*>(data))(args...); }
};

template <class F>
void deleteHandler(gpointer data, GClosure*) {
  std::unique_ptr<F> owned(static_cast<F*>(data));
}

}  // namespace detail

// Connects `fn` to the GObject signal `signal` of `instance`. `fn` takes the signal's C
// arguments without the trailing user data (the instance first) and returns what the signal
// returns, e.g. `[this](GtkWidget*, GdkEvent*) -> gboolean`. `fn` is destroyed when the
// connection or the instance ends. A callback returning a Task does not compile.
template <class F>
requires(!IsTask<std::remove_cvref_t<typename detail::SignalTraits<F>::Result>>::value)
    [[nodiscard]] SignalConnection connect(gpointer instance, const char* signal, F fn) {
  using Traits = detail::SignalTraits<F>;
  auto* handler = std::make_unique<F>(std::move(fn)).release();
  gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(&Traits::call), handler,
                                    &detail::deleteHandler<F>, GConnectFlags(0));
  // An unknown signal connects nothing and keeps nothing (GLib has warned).
  if (id == 0) std::unique_ptr<F> unused(handler);
  return SignalConnection(instance, id);
}

}  // namespace async
