#include "async/Join.h"

namespace async {
namespace detail {

JoinRunner runJoined(Task<void> task, JoinState* join) {
  try {
    co_await std::move(task);
  } catch (...) {
    if (!join->first) join->first = std::current_exception();
    if (join->cancelSiblings) {
      // Cancel callbacks only post resumptions, so this does not re-enter a sibling.
      for (auto& token : join->tokens) token->cancel();
    }
  }
}

bool JoinAwaiter::start(std::coroutine_handle<> parent, const TaskContext& context) {
  state_.parent = parent;
  // One extra count for this start-up loop, so no child resumes the parent from inside it.
  state_.remaining = tasks_.size() + 1;
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    state_.tokens.push_back(CancelToken::childOf(context.token));
  }
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    auto runner = runJoined(std::move(tasks_[i]), &state_);
    runner.handle.promise().join = &state_;
    runner.handle.promise().context = {state_.tokens[i], context.root};
    runners_.push_back(std::move(runner));
  }
  for (auto& runner : runners_) runner.handle.resume();
  return --state_.remaining != 0;
}

}  // namespace detail

}  // namespace async
