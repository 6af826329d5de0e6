#pragma once

// The model's surface colour as the one JPEG the server receives.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "models3d/Image.h"
#include "models3d/Mesh.h"
#include "platform/image/JpegEncoding.h"

namespace models3d::PhotogrammetryCore {

// The base-colour texture of the first submesh's material; null when any link is missing.
std::shared_ptr<const Image> extractTexture(const Mesh& mesh);

// The image itself when its longer side is at most `largestSide`; otherwise a copy scaled by
// largestSide / longer side (each side rounded, at least 1 pixel) with an area filter. Falls
// back to the unscaled image when memory for the copy cannot be had.
std::shared_ptr<const Image> limitImageSize(std::shared_ptr<const Image> image, int largestSide);

// JPEG bytes of the image at `quality` (0 to 1); none when it cannot be encoded.
using platform::image::encodeJPEG;

}  // namespace models3d::PhotogrammetryCore
