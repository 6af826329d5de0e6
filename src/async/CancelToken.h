#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

#include "async/Callback.h"

namespace async {

// Thrown by every await point of a task whose cancellation was requested.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Abgebrochen"; }
};

// The cancellation state shared by a task and the children it awaits. A child token (whenAll,
// task groups) is cancelled with its parent but can also be cancelled on its own.
// Main thread only.
class CancelToken : public std::enable_shared_from_this<CancelToken> {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  static std::shared_ptr<CancelToken> make();
  static std::shared_ptr<CancelToken> childOf(const std::shared_ptr<CancelToken>& parent);

  bool cancelled() const { return cancelled_; }
  // Sets the flag and runs every registered callback once, synchronously. Callbacks must not
  // resume a coroutine directly; they remove timers, cancel GIO calls or post a resumption.
  void cancel();
  void throwIfCancelled() const {
    if (cancelled_) throw Cancelled();
  }

  // Removes its callback when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(std::weak_ptr<CancelToken> token, std::uint64_t id)
        : token_(std::move(token)), id_(id) {}
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }
    void reset();

   private:
    std::weak_ptr<CancelToken> token_;
    std::uint64_t id_ = 0;
  };

  // Runs `callback` when the token is cancelled; at once if it already is (then the returned
  // registration is empty).
  template <class F>
  requires PlainCallback<F>
  [[nodiscard]] Registration onCancel(F callback) {
    return onCancelFunction(std::function<void()>(std::move(callback)));
  }

 private:
  Registration onCancelFunction(std::function<void()> callback);

  bool cancelled_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  Registration parentLink_;
};

}  // namespace async
