#pragma once

// platform/image: JPEG and PNG behind the project's own image type. Decoding (with size and
// work limits for files from outside) and JPEG encoding on libjpeg-turbo and libpng; their
// headers stay in this folder. Includes nothing of the project.

#include <cstdint>
#include <vector>

namespace platform::image {

// An 8-bit RGB image without alpha: rows from top to bottom, 3 bytes per pixel, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

}  // namespace platform::image
