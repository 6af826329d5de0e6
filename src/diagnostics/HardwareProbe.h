#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "async/Task.h"
#include "core/HardwareSnapshot.h"

namespace diagnostics {

// Every file of the device tree, /proc and the package database is read up to this many
// bytes; a longer one counts as cut short.
inline constexpr std::size_t kMaxProbeFile = 64 * 1024;

// Collects a new hardware snapshot from the kernel's device tree (Thunderbolt devices, USB
// docks and DisplayLink adapters, graphics devices, display connectors, the machine's model and
// processor) and the DisplayLink agent's state, on a worker thread. None when the device tree
// cannot be listed (no /sys/bus); anything else that cannot be read stays empty. `root`
// replaces "/" for every path read (tests point it at a fixture tree).
async::Task<std::optional<core::HardwareSnapshot>> takeHardwareSnapshot(
    std::filesystem::path root = "/");

// The same reading, synchronously; for the worker and for tests.
std::optional<core::HardwareSnapshot> readHardwareSnapshot(const std::filesystem::path& root);

// A connection label ("Integriert", "HDMI", "DisplayPort", "Thunderbolt", "DVI", "VGA",
// "AirPlay") for a connector type text, or none for a type none of them fits.
std::optional<std::string> connectionLabel(std::string_view type);

// The DisplayLink agent as the checks and the setup show it: DisplayLink adapters are attached
// (false without a snapshot), the agent's version (none when it is not installed or there is
// no snapshot), whether it runs.
struct DisplayLinkAgent {
  bool adapters = false;
  std::optional<std::string> version;
  bool running = false;
  bool operator==(const DisplayLinkAgent&) const = default;
};
DisplayLinkAgent displayLinkAgent(const std::optional<core::HardwareSnapshot>& snapshot);

}  // namespace diagnostics
