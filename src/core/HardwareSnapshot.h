#pragma once

#include <map>
#include <string>
#include <vector>

namespace core {

// Facts about the machine's hardware, collected by the diagnostics and compared as a whole. The
// display scan reads the Thunderbolt devices, the DisplayLink devices and the display
// connections ("%x-%x" of vendor and product number to a connection label).
struct HardwareSnapshot {
  std::vector<std::string> thunderboltDevices;
  std::vector<std::string> usbDocks;
  std::vector<std::string> displayLinkDevices;
  std::vector<std::string> gpuNames;
  std::map<std::string, std::string> displayConnections;
  std::string macModel;
  std::string chip;

  bool operator==(const HardwareSnapshot&) const = default;
};

}  // namespace core
