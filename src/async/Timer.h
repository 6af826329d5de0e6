#pragma once

#include <functional>
#include <memory>

#include "async/Callback.h"
#include "async/Clock.h"

namespace async {

// Calls `tick` every `interval` on the main loop until stopped or destroyed. The tolerance lets
// the clock coalesce wake-ups. Each next tick is scheduled when the previous one ran, on the
// clock that was the program's clock at `start`.
class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer() { stop(); }

  template <class F>
  requires PlainCallback<F>
  void start(Duration interval, Duration tolerance, F tick) {
    startFunction(interval, tolerance, std::function<void()>(std::move(tick)));
  }
  void stop();
  bool running() const { return bool(timer_); }

 private:
  void startFunction(Duration interval, Duration tolerance, std::function<void()> tick);
  void arm();

  Duration interval_{};
  Duration tolerance_{};
  std::function<void()> tick_;
  Clock* clock_ = nullptr;
  ScheduledTimer timer_;
};

// A one-shot piece of work after a delay, cancellable until it ran. Scheduling again replaces
// the pending run (a debounce). Destroying the item cancels it.
class WorkItem {
 public:
  WorkItem() = default;
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;
  ~WorkItem() { cancel(); }

  template <class F>
  requires PlainCallback<F>
  void schedule(Duration delay, F fn, Duration tolerance = Duration::zero()) {
    scheduleFunction(delay, std::function<void()>(std::move(fn)), tolerance);
  }
  // Runs `fn` from the main loop as soon as the running code has returned to it, on no clock
  // (also under a manual clock). The way for a task to have its owner destroyed: the owner's
  // owner keeps the item and closes the owner in `fn`.
  template <class F>
  requires PlainCallback<F>
  void soon(F fn) { soonFunction(std::function<void()>(std::move(fn))); }
  void cancel();
  bool pending() const { return bool(timer_) || (posted_ && *posted_); }

 private:
  void scheduleFunction(Duration delay, std::function<void()> fn, Duration tolerance);
  void soonFunction(std::function<void()> fn);

  ScheduledTimer timer_;
  std::shared_ptr<bool> posted_;
};

}  // namespace async
