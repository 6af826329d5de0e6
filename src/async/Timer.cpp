#include "async/Timer.h"

#include <utility>

namespace async {

void RepeatingTimer::start(Duration interval, Duration tolerance, std::function<void()> tick) {
  stop();
  interval_ = interval;
  tolerance_ = tolerance;
  tick_ = std::move(tick);
  arm();
}

void RepeatingTimer::arm() {
  timer_ = clock().schedule(interval_, tolerance_, [this] {
    timer_ = 0;
    arm();
    // The tick may stop or destroy the timer; nothing of `this` is used after it.
    auto tick = tick_;
    tick();
  });
}

void RepeatingTimer::stop() {
  if (timer_) clock().cancel(timer_);
  timer_ = 0;
}

void WorkItem::schedule(Duration delay, std::function<void()> fn, Duration tolerance) {
  cancel();
  timer_ = clock().schedule(delay, tolerance, [this, fn = std::move(fn)] {
    timer_ = 0;
    fn();
  });
}

void WorkItem::cancel() {
  if (timer_) clock().cancel(timer_);
  timer_ = 0;
}

}  // namespace async
