#pragma once

#include <functional>

namespace platform {

// Turns SIGTERM and SIGINT into a call of `terminate` on the main loop, so the program ends
// through its orderly path (players closed, log flushed) instead of dying mid-write. The
// handlers are removed when the object ends. Main thread only.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void()> terminate);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  static int relay(void* self);
  std::function<void()> terminate_;
  unsigned term_ = 0;
  unsigned interrupt_ = 0;
};

}  // namespace platform
