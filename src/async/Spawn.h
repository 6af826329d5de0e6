#pragma once

#include <functional>
#include <memory>
#include <string>

#include "async/Task.h"

namespace async {

// Where an exception that escapes a root task goes; the log installs itself here. The default
// writes to standard error. Never terminates the program.
void setErrorReporter(std::function<void(const std::string&)> reporter);
void reportError(const std::string& message);

// A reference to a spawned task. Copyable; dropping it does not stop the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::RootState> root) : root_(std::move(root)) {}

  // Requests cancellation: every await point of the task and its children throws Cancelled.
  void cancel() const;
  bool done() const;
  bool valid() const { return bool(root_); }

 protected:
  std::shared_ptr<detail::RootState> root_;
};

// Starts `task` as a root task on the main loop, runs it until its first suspension and keeps
// its frame alive until it ends. Main thread only.
TaskHandle spawn(Task<void> task);

// Owns a spawned task: destroying or resetting the handle cancels the task and destroys its
// frame, so the task never calls back into its owner afterwards. When that happens inside the
// task itself (an owner destroyed by its own task), the rest of the running step runs, its next
// await never returns, and the frame is destroyed from the main loop once the step has ended.
// An owner that wants to end itself from its task asks its own owner to do it later
// (`WorkItem::soon`).
class ScopedTask {
 public:
  ScopedTask() = default;
  ScopedTask(TaskHandle handle) : handle_(std::move(handle)) {}  // NOLINT: implicit by design
  ScopedTask(ScopedTask&&) noexcept = default;
  ScopedTask& operator=(ScopedTask&& other) noexcept;
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;
  ~ScopedTask() { reset(); }

  void reset();
  void cancel() const { handle_.cancel(); }
  bool done() const { return handle_.done(); }
  bool active() const { return handle_.valid() && !handle_.done(); }

 private:
  TaskHandle handle_;
};

}  // namespace async
