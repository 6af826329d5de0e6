/*
 * Passes GIO's network-changed signal on to a callback, while online() asks the monitor afresh;
 * without a monitor the machine counts as online and no callback comes.
 */
#include "platform/NetworkWatch.h"

#include <gio/gio.h>

namespace platform {

NetworkWatch::NetworkWatch(std::function<void(bool online)> onChange)
    : onChange_(std::move(onChange)),
      monitor_(async::GObjectPtr<GNetworkMonitor>::ref(g_network_monitor_get_default())) {
  if (monitor_) {
    // The handler gets a raw `this`, so the object must keep its address while connected.
    connection_ = async::SignalConnection(
        monitor_.get(), g_signal_connect(monitor_.get(), "network-changed",
                                         G_CALLBACK(&NetworkWatch::changed), this));
  }
}

bool NetworkWatch::online() const {
  return !monitor_ || g_network_monitor_get_network_available(monitor_.get());
}

void NetworkWatch::changed(GNetworkMonitor*, int available, NetworkWatch* self) {
  if (self->onChange_) self->onChange_(available != 0);
}

}  // namespace platform
