#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace core {

// One attached display as seen by the latest scan. Positions and sizes are in points (GDK
// logical pixels) of the top-left coordinate space: origin at the primary display's top-left
// corner, x to the right, y downwards.
struct DisplayInfo {
  std::string key;             // identity key, unique within one scan
  std::uint32_t systemID = 0;  // the RandR output of this display
  std::string name;
  std::uint32_t vendorID = 0;
  std::uint32_t modelID = 0;
  std::uint32_t serial = 0;  // 0 when the display reports none
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  double refreshHz = 0;
  int rotation = 0;  // clockwise degrees: 0, 90, 180, 270
  bool isBuiltin = false;
  bool isMain = false;
  bool isMirrored = false;
  std::optional<std::string> connection;
  std::optional<std::string> adapter;
  bool adapterIsGuess = false;

  bool operator==(const DisplayInfo&) const = default;
};

}  // namespace core
