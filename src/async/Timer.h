#pragma once

#include <functional>

#include "async/Clock.h"

namespace async {

// Calls `tick` every `interval` on the main loop until stopped or destroyed. The tolerance lets
// the clock coalesce wake-ups. Each next tick is scheduled when the previous one ran.
class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer() { stop(); }

  void start(Duration interval, Duration tolerance, std::function<void()> tick);
  void stop();
  bool running() const { return timer_ != 0; }

 private:
  void arm();

  Duration interval_{};
  Duration tolerance_{};
  std::function<void()> tick_;
  Clock::TimerId timer_ = 0;
};

// A one-shot piece of work after a delay, cancellable until it ran. Scheduling again replaces
// the pending run (a debounce). Destroying the item cancels it.
class WorkItem {
 public:
  WorkItem() = default;
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;
  ~WorkItem() { cancel(); }

  void schedule(Duration delay, std::function<void()> fn, Duration tolerance = Duration::zero());
  void cancel();
  bool pending() const { return timer_ != 0; }

 private:
  Clock::TimerId timer_ = 0;
};

}  // namespace async
