/*
 * Keeps the flag and weak references to suspended waiters in a shared state that posted work can
 * hold on to. Setting the event and cancelling a task both wake through the waiter, and
 * await_resume then decides whether the wait returns or throws.
 */
#include "async/Event.h"

namespace async {

Event::Event() : state_(std::make_shared<State>()) {}

Event::~Event() {
  // Waiters still suspended here belong to frames that outlive the event; they are never
  // woken by it. (Owners destroy their tasks before their events.)
  for (auto& w : state_->waiters) {
    if (auto waiter = w.lock()) waiter->disarm();
  }
}

void Event::State::setOnMain() {
  set = true;
  // Emptying the list first lets a task that awaits again register a new waiter for the next set.
  auto waiting = std::move(waiters);
  waiters.clear();
  for (auto& w : waiting) {
    if (auto waiter = w.lock()) waiter->wakeLater();
  }
}

void Event::set() {
  if (onMainThread()) {
    state_->setOnMain();
  } else {
    post([state = state_] { state->setOnMain(); });
  }
}

void Event::reset() {
  assertMainThread();
  state_->set = false;
}

bool Event::isSet() const {
  assertMainThread();
  return state_->set;
}

std::function<void()> Event::setter() const {
  return [weak = std::weak_ptr<State>(state_)] {
    post([weak] {
      if (auto state = weak.lock()) state->setOnMain();
    });
  };
}

Event::Awaiter Event::wait() {
  assertMainThread();
  return Awaiter(state_);
}

bool Event::Awaiter::suspend(std::coroutine_handle<> h, const detail::TaskContext& context) {
  // True leaves an abandoned task suspended; false below resumes a cancelled one at once, so that
  // await_resume throws.
  if (context.abandoned()) return true;
  token_ = context.token;
  if (token_ && token_->cancelled()) return false;
  waiter_ = std::make_shared<detail::Waiter>();
  waiter_->arm(h, context.root);
  // Finished waits leave expired entries, which would pile up on an event that is rarely set.
  std::erase_if(state_->waiters, [](const auto& w) { return w.expired(); });
  state_->waiters.push_back(waiter_);
  if (token_) {
    std::weak_ptr<detail::Waiter> weak = waiter_;
    registration_ = token_->onCancel([weak] {
      if (auto w = weak.lock()) w->wakeLater();
    });
  }
  return true;
}

void Event::Awaiter::await_resume() {
  registration_.reset();
  if (token_) token_->throwIfCancelled();
}

}  // namespace async
