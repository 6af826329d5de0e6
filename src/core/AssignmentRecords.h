#pragma once

// Interim copy of the saved assignment records until the configuration records land in
// AppConfig.h; field for field the same. Remove this file and include AppConfig.h then.

#include <cstdint>
#include <string>

namespace core {

struct DisplayFingerprint {
  std::uint32_t vendorID = 0;
  std::uint32_t modelID = 0;
  std::uint32_t serial = 0;
  std::string name;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const DisplayFingerprint&) const = default;
};

struct Assignment {
  std::string displayKey;
  DisplayFingerprint fingerprint;
  std::string deviceID;
  std::string deviceCode;
  std::string name;
  bool enabled = true;
  std::string playback = "auto";
  bool operator==(const Assignment&) const = default;
};

}  // namespace core
