#include "async/Sleep.h"

namespace async {

SleepAwaiter::~SleepAwaiter() {
  if (waiter_) waiter_->disarm();
  if (timer_) clock().cancel(timer_);
}

bool SleepAwaiter::suspend(std::coroutine_handle<> h, const detail::TaskContext& context) {
  token_ = context.token;
  if (token_ && token_->cancelled()) return false;
  waiter_ = std::make_shared<detail::Waiter>();
  waiter_->arm(h, context.root);
  std::weak_ptr<detail::Waiter> weak = waiter_;
  timer_ = clock().schedule(delay_, tolerance_, [this, weak] {
    // The awaiter lives in the suspended frame as long as the waiter is armed.
    auto w = weak.lock();
    if (!w || !w->armed) return;
    timer_ = 0;
    w->wake();
  });
  if (token_) {
    registration_ = token_->onCancel([this, weak] {
      auto w = weak.lock();
      if (!w || !w->armed) return;
      if (timer_) clock().cancel(timer_);
      timer_ = 0;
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
