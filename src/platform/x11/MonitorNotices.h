#pragma once

#include <functional>
#include <vector>

#include "async/GObjectPtr.h"

namespace platform::x11 {

// Calls `notice` on the main thread whenever the default GDK display reports a change of its
// monitors: one added or removed, or the arrangement, a mode or the screen size changed. One
// change usually brings several notices. Does nothing without a default display.
class MonitorNotices {
 public:
  explicit MonitorNotices(std::function<void()> notice);
  MonitorNotices(const MonitorNotices&) = delete;
  MonitorNotices& operator=(const MonitorNotices&) = delete;

 private:
  static void relay(void*, void*, void* self);
  static void relayScreen(void*, void* self);
  std::function<void()> notice_;
  std::vector<async::SignalConnection> connections_;
};

}  // namespace platform::x11
