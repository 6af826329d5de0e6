#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image/Image.h"

namespace platform::image {

// JPEG bytes of the image (4:2:0) at `quality` from 0 to 1; none when it cannot be encoded.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const Image& image, double quality);

}  // namespace platform::image
