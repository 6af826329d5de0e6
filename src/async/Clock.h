#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace async {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Every sleep, timer and "now" of the program goes through the clock, so that tests can
// advance virtual time instead of waiting. Main thread only.
class Clock {
 public:
  using TimerId = std::uint64_t;
  virtual ~Clock() = default;

  virtual MonoTime now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Runs `fn` once on the main loop after `delay`; `tolerance` lets the clock coalesce wake-ups.
  virtual TimerId schedule(Duration delay, Duration tolerance, std::function<void()> fn) = 0;
  // Removes a timer that has not fired yet; unknown ids are ignored.
  virtual void cancel(TimerId id) = 0;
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
  TimerId schedule(Duration delay, Duration tolerance, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Entry;
  static int fire(void* data);
  std::map<TimerId, unsigned> sources_;
  TimerId nextId_ = 1;
};

// Virtual time for tests: nothing happens until `advance`, which fires due timers in time
// order on the calling thread and lets the main loop run what they posted before the next.
class ManualClock final : public Clock {
 public:
  ManualClock();
  MonoTime now() const override { return now_; }
  WallTime wallNow() const override { return wall_; }
  TimerId schedule(Duration delay, Duration tolerance, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  void advance(Duration d);
  void setWall(WallTime t) { wall_ = t; }
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  MonoTime now_;
  WallTime wall_;
  TimerId nextId_ = 1;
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
