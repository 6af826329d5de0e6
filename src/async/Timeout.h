#pragma once

#include <memory>
#include <optional>
#include <type_traits>

#include "async/Clock.h"
#include "async/Task.h"

namespace async {

// `co_await async::timeout(d, task)` runs `task` as a child and gives its value, or nothing
// when `d` of the program's clock passed first: the child is then cancelled and awaited, so
// it has ended when the optional comes back empty. A time-out is a result, not an error; the
// child's own errors are rethrown, and cancelling the awaiting task still throws Cancelled.
// For a void task the result is true when it ended in time.
template <class T>
using TimeoutResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

template <class T>
Task<TimeoutResult<T>> timeout(Duration d, Task<T> task) {
  auto parent = co_await currentToken();
  auto child = CancelToken::childOf(parent);
  auto timedOut = std::make_shared<bool>(false);
  auto& c = clock();
  std::weak_ptr<CancelToken> weakChild = child;
  auto id = c.schedule(d, Duration::zero(), [timedOut, weakChild] {
    *timedOut = true;
    if (auto token = weakChild.lock()) token->cancel();
  });
  ScheduledTimer timer(c, id);
  struct CancelOnExit {
    ScheduledTimer& timer;
    ~CancelOnExit() { timer.cancel(); }
  } cancelOnExit{timer};
  // Named first: the awaiter owns a token (g++ 12 would destroy a temporary one twice).
  auto childRun = std::move(task).withToken(child);
  try {
    if constexpr (std::is_void_v<T>) {
      co_await childRun;
      co_return true;
    } else {
      co_return co_await childRun;
    }
  } catch (const Cancelled&) {
    if (!*timedOut || (parent && parent->cancelled())) throw;
  }
  co_return TimeoutResult<T>{};
}

}  // namespace async
