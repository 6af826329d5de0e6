#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "async/Callback.h"

namespace async {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Every sleep, timer and "now" of the program goes through the clock, so that tests can
// advance virtual time instead of waiting. Main thread only.
class Clock {
 public:
  // Unique across every clock of the program, so an id never names another clock's timer.
  using TimerId = std::uint64_t;
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  virtual MonoTime now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Runs `fn` once on the main loop after `delay`; `tolerance` lets the clock coalesce wake-ups.
  template <class F>
  requires PlainCallback<F> TimerId schedule(Duration delay, Duration tolerance, F fn) {
    return scheduleFunction(delay, tolerance, std::function<void()>(std::move(fn)));
  }
  // Removes a timer of this clock that has not fired yet; unknown ids are ignored.
  virtual void cancel(TimerId id) = 0;

  // Tells whether the clock still exists, for whatever cancels on it later.
  std::weak_ptr<const void> lifetime() const { return life_; }

 protected:
  virtual TimerId scheduleFunction(Duration delay, Duration tolerance,
                                   std::function<void()> fn) = 0;
  static TimerId nextTimerId();

 private:
  std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
};

// One timer on the clock it was scheduled on: cancelling it always reaches that clock, also
// after the program's clock was changed, and does nothing once that clock is gone. Does not
// cancel on destruction (its owner decides); see RepeatingTimer and WorkItem for owners.
class ScheduledTimer {
 public:
  ScheduledTimer() = default;
  ScheduledTimer(Clock& clock, Clock::TimerId id)
      : clock_(&clock), life_(clock.lifetime()), id_(id) {}
  void cancel() {
    if (id_ && !life_.expired()) clock_->cancel(id_);
    forget();
  }
  // For a timer that fired.
  void forget() {
    clock_ = nullptr;
    life_.reset();
    id_ = 0;
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  Clock* clock_ = nullptr;
  std::weak_ptr<const void> life_;
  Clock::TimerId id_ = 0;
};

// The program's clock: the real one unless a test installed another.
Clock& clock();
// Installs `c` (not owned) as the program's clock; nullptr restores the real clock.
void setClock(Clock* c);

// GLib timeouts and the monotonic and wall clocks.
class RealClock final : public Clock {
 public:
  ~RealClock() override;
  MonoTime now() const override;
  WallTime wallNow() const override;
  void cancel(TimerId id) override;

 protected:
  TimerId scheduleFunction(Duration delay, Duration tolerance, std::function<void()> fn) override;

 private:
  struct Entry;
  static int fire(void* data);
  std::map<TimerId, unsigned> sources_;
};

// Virtual time for tests: nothing happens until `advance`, which fires due timers in time
// order on the calling thread and lets the main loop run what they posted before the next.
class ManualClock final : public Clock {
 public:
  ManualClock();
  MonoTime now() const override { return now_; }
  WallTime wallNow() const override { return wall_; }
  void cancel(TimerId id) override;

  void advance(Duration d);
  void setWall(WallTime t) { wall_ = t; }
  std::size_t pendingTimers() const { return timers_.size(); }

 protected:
  TimerId scheduleFunction(Duration delay, Duration tolerance, std::function<void()> fn) override;

 private:
  MonoTime now_;
  WallTime wall_;
  // Ordered by due time, then by scheduling order.
  std::map<std::pair<MonoTime, TimerId>, std::function<void()>> timers_;
};

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { setClock(&c); }
  ~ScopedClock() { setClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// Lets the main loop run whatever is ready now, without blocking.
void drainMainLoop();

}  // namespace async
