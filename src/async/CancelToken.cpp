/*
 * Carries a cancellation request from a token to its registered callbacks and, through them, to
 * child tokens. The flag is set before the callbacks run, so one registered meanwhile runs at once
 * instead of being stored.
 */
#include "async/CancelToken.h"

#include <vector>

namespace async {

std::shared_ptr<CancelToken> CancelToken::make() { return std::make_shared<CancelToken>(); }

std::shared_ptr<CancelToken> CancelToken::childOf(const std::shared_ptr<CancelToken>& parent) {
  auto child = make();
  if (parent) {
    std::weak_ptr<CancelToken> weakChild = child;
    // The weak pointer lets a child die before its parent. If the parent is already cancelled, the
    // callback runs right here and the child is returned cancelled.
    child->parentLink_ = parent->onCancel([weakChild] {
      if (auto c = weakChild.lock()) c->cancel();
    });
  }
  return child;
}

void CancelToken::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  // A callback may drop the last outside reference while the loop still uses callbacks_.
  auto keep = shared_from_this();
  // A callback may remove other registrations, so take them one at a time.
  while (!callbacks_.empty()) {
    auto it = callbacks_.begin();
    auto callback = std::move(it->second);
    callbacks_.erase(it);
    if (callback) callback();
  }
}

CancelToken::Registration CancelToken::onCancelFunction(std::function<void()> callback) {
  if (cancelled_) {
    callback();
    return {};
  }
  auto id = nextId_++;
  callbacks_.emplace(id, std::move(callback));
  return Registration(weak_from_this(), id);
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    token_ = std::move(other.token_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void CancelToken::Registration::reset() {
  if (id_ != 0) {
    if (auto t = token_.lock()) t->callbacks_.erase(id_);
    id_ = 0;
  }
  token_.reset();
}

}  // namespace async
