#pragma once

#include "platform/image/Image.h"

namespace models3d {

// Textures and exported pictures are the platform's 8-bit RGB images.
using Image = platform::image::Image;

}  // namespace models3d
