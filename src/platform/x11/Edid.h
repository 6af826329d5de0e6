#pragma once

// platform/x11: the displays as X11 (XRandR, GDK) and the kernel (/sys/class/drm) show them:
// screens with their EDID, DRM connectors, monitor change notices. Hands plain records up to
// core; GDK and Xlib types stay inside this folder. Includes platform/ and async/ only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::x11 {

// What the base block of an EDID says about the display's identity.
struct EdidIdentity {
  std::uint32_t vendor = 0;   // manufacturer id, big-endian as stored (0x10AC for "DEL")
  std::uint32_t product = 0;  // product code
  std::uint32_t serial = 0;   // numeric serial number, 0 when none
  std::string name;           // monitor name descriptor, empty when none

  bool operator==(const EdidIdentity&) const = default;
};

// Parses the first 128-byte block. None when the block is short, lacks the fixed header or
// fails its checksum: such data cannot be trusted to identify a display.
std::optional<EdidIdentity> parseEdid(std::span<const std::uint8_t> bytes);

}  // namespace platform::x11
