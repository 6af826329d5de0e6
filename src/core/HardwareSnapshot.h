#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace core {

// Facts about the machine's hardware, collected by the diagnostics on a worker and compared as
// a whole. The display scan reads the Thunderbolt devices, the DisplayLink devices and the
// display connections ("%x-%x" of vendor and product number to a connection label).
struct HardwareSnapshot {
  std::vector<std::string> thunderboltDevices;
  std::vector<std::string> usbDocks;
  std::vector<std::string> displayLinkDevices;
  std::vector<std::string> gpuNames;  // one per graphics device, duplicates kept
  std::map<std::string, std::string> displayConnections;
  std::string macModel;  // the machine's product name
  std::string chip;      // the processor's model name
  // The DisplayLink driver's user agent, read with the rest so that nobody reads the disk
  // while drawing: its installed version ("?" when the package database has none), none when
  // it is not installed; whether its process runs.
  std::optional<std::string> displayLinkVersion;
  bool displayLinkRunning = false;

  bool operator==(const HardwareSnapshot&) const = default;
};

}  // namespace core
