#pragma once

#include <functional>
#include <memory>

#include "async/Timer.h"

namespace platform::x11 {
class MonitorNotices;
}

namespace core {

// Tells its owner when the display arrangement changed: `onChange` runs on the main thread
// once per burst of monitor notices, 0.8 s after the last of them. Releasing the watcher ends
// the watching and drops a callback still pending. Main thread only.
class DisplayWatcher {
 public:
  static constexpr auto kDelay = std::chrono::milliseconds(800);

  enum class Source {
    system,  // the default GDK display's monitor notices
    none,    // notices come only through `notice` (tests)
  };

  explicit DisplayWatcher(std::function<void()> onChange, Source source = Source::system);
  ~DisplayWatcher();
  DisplayWatcher(const DisplayWatcher&) = delete;
  DisplayWatcher& operator=(const DisplayWatcher&) = delete;

  // One change notice: (re)starts the 0.8 s wait.
  void notice();

 private:
  std::function<void()> onChange_;
  async::WorkItem pending_;
  std::unique_ptr<platform::x11::MonitorNotices> observer_;
};

}  // namespace core
