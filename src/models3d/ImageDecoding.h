#pragma once

#include <cstdint>
#include <span>

#include "models3d/Image.h"

namespace models3d {

// Decodes a JPEG or PNG (told apart by their first bytes) into 8-bit RGB; an alpha channel is
// dropped, grey is spread to RGB. Throws std::runtime_error with a German text otherwise.
Image decodeImage(std::span<const std::uint8_t> bytes);

}  // namespace models3d
