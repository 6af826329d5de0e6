/*
 * Repetition is built from one-shot clock runs, each booking its successor, while a work item
 * takes a single run from the clock or the main loop. Starting anew withdraws the pending run
 * first.
 */
#include "async/Timer.h"

#include <utility>

#include "async/Runtime.h"

namespace async {

void RepeatingTimer::startFunction(Duration interval, Duration tolerance,
                                   std::function<void()> tick) {
  stop();
  interval_ = interval;
  tolerance_ = tolerance;
  tick_ = std::move(tick);
  clock_ = &clock();
  arm();
}

void RepeatingTimer::arm() {
  auto id = clock_->schedule(interval_, tolerance_, [this] {
    timer_.forget();
    // Booked before the tick runs, so a stop() inside the tick cancels this next run.
    arm();
    // The tick may stop or destroy the timer; nothing of `this` is used after it.
    auto tick = tick_;
    tick();
  });
  timer_ = ScheduledTimer(*clock_, id);
}

void RepeatingTimer::stop() { timer_.cancel(); }

void WorkItem::scheduleFunction(Duration delay, std::function<void()> fn, Duration tolerance) {
  cancel();
  auto& c = clock();
  auto id = c.schedule(delay, tolerance, [this, fn = std::move(fn)] {
    timer_.forget();
    fn();
  });
  timer_ = ScheduledTimer(c, id);
}

void WorkItem::soonFunction(std::function<void()> fn) {
  cancel();
  // The posted closure stays queued; cancel() clears this shared flag, which outlives the item.
  auto live = std::make_shared<bool>(true);
  posted_ = live;
  post([live, fn = std::move(fn)] {
    if (!*live) return;
    *live = false;
    fn();
  });
}

void WorkItem::cancel() {
  timer_.cancel();
  if (posted_) *posted_ = false;
  posted_.reset();
}

}  // namespace async
