#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::x11 {

// One connected connector of a DRM card, as /sys/class/drm lists it.
struct DrmConnector {
  std::string name;          // "card0-HDMI-A-1"
  std::uint32_t vendor = 0;  // from the connector's EDID; 0 when it has none
  std::uint32_t product = 0;
  std::uint32_t serial = 0;
  // How the display hangs on the machine: "HDMI", "DP" (DisplayPort over a USB-C port, known
  // from the connector's link to its Type-C port), "DisplayPort" (no such link), "DisplayLink"
  // (a card driven by evdi), otherwise the kernel's connector type ("eDP", "DVI", "VGA"), empty
  // when the kernel does not know it.
  std::string downstream;
  // The USB device behind a DisplayLink card, by its product name ("Dell D6000"); empty for
  // other cards, or when the card hangs on no USB device that names itself.
  std::string adapter;

  bool operator==(const DrmConnector&) const = default;
};

// Reads every connected connector below `root`. Unreadable entries are skipped; a missing
// folder gives an empty list.
std::vector<DrmConnector> readDrmConnectors(const std::filesystem::path& root = "/sys/class/drm");

}  // namespace platform::x11
