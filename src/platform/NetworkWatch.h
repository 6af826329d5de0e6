#pragma once

#include <functional>

#include "async/GObjectPtr.h"

typedef struct _GNetworkMonitor GNetworkMonitor;

namespace platform {

// Tells whether the machine has a usable network, from GIO's network monitor: `onChange` is
// called on the main loop with the new state each time the monitor reports a change (also
// when the state stays the same; callers compare). Main thread only.
class NetworkWatch {
 public:
  explicit NetworkWatch(std::function<void(bool online)> onChange);
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  bool online() const;

 private:
  static void changed(GNetworkMonitor* monitor, int available, NetworkWatch* self);

  std::function<void(bool)> onChange_;
  async::GObjectPtr<GNetworkMonitor> monitor_;
  async::SignalConnection connection_;
};

}  // namespace platform
