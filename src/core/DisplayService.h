#pragma once

#include <optional>
#include <vector>

#include "core/DisplayConnection.h"
#include "core/DisplayInfo.h"
#include "core/HardwareSnapshot.h"
#include "platform/x11/DrmConnectors.h"
#include "platform/x11/Screens.h"

namespace core {

// Describes the attached displays. Keeps no state: every call reads everything afresh.
// Main thread only.
struct DisplayService {
  struct Found {
    DisplayInfo info;
    platform::x11::Screen screen;
  };

  // Every display the system shows as a screen, sorted by position, with unique keys, each with
  // its screen object.
  static std::vector<Found> scan(const std::optional<HardwareSnapshot>& snapshot);

  // The connected DRM connectors as transports; empty when /sys/class/drm lists none.
  static std::vector<Transport> transports();
};

// The scan's rules over readings already taken: origin at the primary screen (the first one
// when none is primary), positions rounded, sizes cut, modes, keys, connection; sorted and
// with unique keys. A screen without an output number is left out. Pairing with the screen
// objects goes by `systemID`.
std::vector<DisplayInfo> describeScreens(const std::vector<platform::x11::ScreenReading>& screens,
                                         const std::vector<Transport>& transports,
                                         const std::optional<HardwareSnapshot>& snapshot);

// A connector reading as a transport with its label.
Transport transportFrom(const platform::x11::DrmConnector& connector);

}  // namespace core
