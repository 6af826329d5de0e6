#include "async/Sleep.h"

namespace async {

SleepAwaiter::~SleepAwaiter() {
  if (waiter_) waiter_->disarm();
  timer_.cancel();
}

bool SleepAwaiter::suspend(std::coroutine_handle<> h, const detail::TaskContext& context) {
  // An abandoned tree is never resumed; its frame is destroyed from the main loop.
  if (context.abandoned()) return true;
  token_ = context.token;
  if (token_ && token_->cancelled()) return false;
  waiter_ = std::make_shared<detail::Waiter>();
  waiter_->arm(h, context.root);
  std::weak_ptr<detail::Waiter> weak = waiter_;
  auto& c = clock();
  auto id = c.schedule(delay_, tolerance_, [this, weak] {
    // The awaiter lives in the suspended frame as long as the waiter is armed.
    auto w = weak.lock();
    if (!w || !w->armed) return;
    timer_.forget();
    w->wake();
  });
  timer_ = ScheduledTimer(c, id);
  if (token_) {
    registration_ = token_->onCancel([this, weak] {
      auto w = weak.lock();
      if (!w || !w->armed) return;
      timer_.cancel();
      w->wakeLater();
    });
  }
  return true;
}

void SleepAwaiter::await_resume() {
  registration_.reset();
  if (token_) token_->throwIfCancelled();
}

}  // namespace async
