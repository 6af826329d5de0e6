#include "core/DisplayWatcher.h"

#include "platform/x11/MonitorNotices.h"

namespace core {

DisplayWatcher::DisplayWatcher(std::function<void()> onChange, Source source)
    : onChange_(std::move(onChange)) {
  if (source == Source::system) {
    // The observer is owned by the watcher and disconnected before it goes, so it may call
    // back into it directly.
    observer_ = std::make_unique<platform::x11::MonitorNotices>([this] { notice(); });
  }
}

DisplayWatcher::~DisplayWatcher() = default;

void DisplayWatcher::notice() {
  // The work item is a member: destroying the watcher cancels it, so `this` stays valid.
  pending_.schedule(kDelay, [this] {
    auto onChange = onChange_;
    onChange();
  });
}

}  // namespace core
