#pragma once

#include <functional>
#include <utility>

#include <sigc++/sigc++.h>

#include "async/Callback.h"
#include "async/Runtime.h"

namespace async {

// Ends a signal subscription when destroyed.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(sigc::connection c) : c_(std::move(c)) {}
  Subscription(Subscription&& o) noexcept : c_(std::exchange(o.c_, {})) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      c_.disconnect();
      c_ = std::exchange(o.c_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { c_.disconnect(); }

 private:
  sigc::connection c_;
};

// A change signal whose callbacks must be plain (a callback returning a Task does not compile).
template <class T>
class ChangeSignal {
 public:
  template <class F>
  requires PlainCallback<F, const T&> sigc::connection connect(F fn) {
    return signal_.connect(std::function<void(const T&)>(std::move(fn)));
  }
  void emit(const T& value) { signal_.emit(value); }

 private:
  sigc::signal<void(const T&)> signal_;
};

// An observable field. Every `set` announces the new value, also an equal one; a subscriber
// that wants only changes compares. Main thread only.
template <class T>
class Published {
 public:
  Published() = default;
  explicit Published(T value) : value_(std::move(value)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& get() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

  void set(T value) {
    assertMainThread();
    value_ = std::move(value);
    changed_.emit(value_);
  }

  // Calls `fn` with the new value after every set, until the subscription is destroyed.
  template <class F>
  requires PlainCallback<F, const T&>
  [[nodiscard]] Subscription subscribe(F fn) {
    return Subscription(changed_.connect(std::move(fn)));
  }
  ChangeSignal<T>& changed() { return changed_; }

 private:
  T value_{};
  ChangeSignal<T> changed_;
};

// A closure that holds its owner weakly: once the owner is gone it does nothing and returns
// `fallback`.
template <class Owner, class F>
auto weakly(const std::shared_ptr<Owner>& owner, F fn) {
  return [weak = std::weak_ptr<Owner>(owner), fn = std::move(fn)](auto&&... args) {
    using Result = decltype(fn(std::declval<Owner&>(), std::forward<decltype(args)>(args)...));
    if (auto o = weak.lock()) return fn(*o, std::forward<decltype(args)>(args)...);
    if constexpr (!std::is_void_v<Result>) return Result{};
  };
}

}  // namespace async
