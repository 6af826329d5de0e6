#pragma once

// The format decoders behind decodeImage, for the .cpp files of this folder.

#include <cstdint>
#include <span>

#include "platform/image/Image.h"

namespace platform::image {

Image decodeJPEG(std::span<const std::uint8_t> bytes);
Image decodePNG(std::span<const std::uint8_t> bytes);

// Throws ImageError ("<format> zu groß: …") when width × height exceeds the decoders' limits
// or is not a picture at all.
void checkImageSize(const char* format, std::int64_t width, std::int64_t height);

}  // namespace platform::image
