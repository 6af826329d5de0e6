#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// What recognises a display again: taken from the display's scan record field by field.
struct DisplayFingerprint {
  std::uint32_t vendorID = 0;
  std::uint32_t modelID = 0;
  std::uint32_t serial = 0;  // 0 when the display reports none
  std::string name;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::int64_t x = 0;  // left edge in points, top-left coordinate space
  std::int64_t y = 0;  // top edge in points
  bool operator==(const DisplayFingerprint&) const = default;
};

// One account screen bound to one display; identified by `deviceID`.
struct Assignment {
  std::string displayKey;
  DisplayFingerprint fingerprint;
  std::string deviceID;
  std::string deviceCode;
  std::string name;
  bool enabled = true;
  std::string playback = "auto";  // "auto", "video" or "live"
  bool operator==(const Assignment&) const = default;
};

// The lock-out of the admin PIN prompt, kept across restarts so that quitting the program does
// not end a block or reset the count.
struct PinLock {
  std::int64_t wrongPins = 0;     // wrong PINs since the last right one or the last block
  std::int64_t blocks = 0;        // blocks since the last right PIN
  std::int64_t blockedUntil = 0;  // end of the last block, seconds since 1970 (UTC)
  bool operator==(const PinLock&) const = default;
};

// Everything the user chooses; stored as "config.json". The default value is the default
// configuration. An absent render switch means the user has not chosen yet.
struct AppConfig {
  std::int64_t version = 1;
  std::vector<Assignment> assignments;  // in the order they were made
  bool setupDone = false;
  bool kioskEnabled = false;
  std::optional<std::string> accountEmail;
  std::optional<bool> renderVideos;
  std::optional<bool> render4K;
  std::optional<bool> renderOnBattery;
  std::optional<bool> renderModels;
  std::optional<PinLock> pinLock;  // none: no wrong PIN since the last right one
  bool operator==(const AppConfig&) const = default;
};

// The most a "config.json" may hold: far above what any machine's configuration needs (one
// assignment takes about 400 bytes), so a larger file or list is damage, not a configuration.
inline constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxAssignments = 1000;

// A "config.json" that cannot be used: not JSON, or a required key missing or of the wrong type.
class ConfigDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's text: pretty-printed, keys of every object sorted, absent options left out.
std::string encodeConfig(const AppConfig& config);
// Strict decoding: every required key present and of the right type, numbers in range, at most
// kMaxAssignments assignments; unknown keys are ignored. Throws ConfigDecodeError with a German
// reason otherwise.
AppConfig decodeConfig(std::string_view text);

}  // namespace core
