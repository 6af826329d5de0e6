#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/DisplayInfo.h"
#include "core/HardwareSnapshot.h"

namespace core {

// One display connector of the machine: the identity of the display on it and how it is wired.
struct Transport {
  std::uint32_t vendor = 0;
  std::uint32_t model = 0;
  std::uint32_t serial = 0;  // 0 when absent
  std::string label;
  // The device the connector belongs to when that is an adapter of its own (the dock behind a
  // DisplayLink connector); empty otherwise.
  std::string adapter;

  bool operator==(const Transport&) const = default;
};

// The connection label of a connector from its downstream and upstream link texts: "HDMI",
// "DisplayPort über USB-C / Thunderbolt" for "DP", any other downstream text unchanged, the
// upstream text without a downstream one, else "Unbekannt".
std::string transportLabel(const std::string& downstream, const std::string& upstream);

// Sets `connection`, `adapter` and `adapterIsGuess` of `display` from the connectors and the
// latest hardware snapshot (none before the first one).
void applyConnection(DisplayInfo& display, const std::vector<Transport>& transports,
                     const std::optional<HardwareSnapshot>& snapshot);

}  // namespace core
