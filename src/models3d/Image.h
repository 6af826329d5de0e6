#pragma once

#include <cstdint>
#include <vector>

namespace models3d {

// An 8-bit RGB image without alpha: rows from top to bottom, 3 bytes per pixel, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

}  // namespace models3d
