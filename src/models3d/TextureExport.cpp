/*
 * Takes the base-colour image from a mesh's first submesh and, when its longer side exceeds a
 * limit, makes a smaller copy by averaging pixel areas. The filter is split by axis: areaTaps
 * works out which source pixels feed each output pixel and with what share, then scaleDown applies
 * the column shares inside a source row and the row shares across rows. Images are passed as
 * pointers to const, so the input itself can be the result and is not modified.
 */
#include "models3d/TextureExport.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace models3d::PhotogrammetryCore {
namespace {

// One source pixel's part in an output pixel. The weights of one output pixel add up to 1 apart
// from rounding, which keeps brightness unchanged.
struct Tap {
  int source;
  float weight;
};

// For each of `to` output pixels, the source pixels it covers and the share each one has:
// output i averages the source interval [i · from/to, (i + 1) · from/to).
std::vector<std::vector<Tap>> areaTaps(int from, int to) {
  const double step = static_cast<double>(from) / to;
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(to));
  for (int i = 0; i < to; ++i) {
    // The cap at the source size keeps rounding in the multiplication from stretching the last
    // interval, and with it the divisor of its weights, past the image edge.
    const double begin = i * step;
    const double end = std::min<double>((i + 1) * step, from);
    // For 5 pixels reduced to 2 the step is 2.5: output 0 takes pixels 0 and 1 at 0.4 each and
    // half of pixel 2 at 0.2; output 1 takes the other half of pixel 2 at 0.2, then 3 and 4 at
    // 0.4.
    for (int j = static_cast<int>(begin); j < from && j < end; ++j) {
      const double covered = std::min<double>(j + 1, end) - std::max<double>(j, begin);
      if (covered > 0) taps[i].push_back({j, static_cast<float>(covered / (end - begin))});
    }
  }
  return taps;
}

// Area-filtered copy of `src` at width × height (each no larger than the source's).
Image scaleDown(const Image& src, int width, int height) {
  const auto columns = areaTaps(src.width, width);
  const auto rows = areaTaps(src.height, height);
  Image out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const std::size_t rowFloats = static_cast<std::size_t>(width) * 3;
  std::vector<float> line(rowFloats);
  std::vector<float> sum(rowFloats);
  const std::size_t srcStride = static_cast<std::size_t>(src.width) * 3;
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    // A source row on the border of two output rows has a tap in both, so it is reduced to the
    // output width once for each.
    for (const Tap& row : rows[y]) {
      const std::uint8_t* in = src.rgb.data() + static_cast<std::size_t>(row.source) * srcStride;
      for (int x = 0; x < width; ++x) {
        float r = 0, g = 0, b = 0;
        for (const Tap& col : columns[x]) {
          const std::uint8_t* px = in + static_cast<std::size_t>(col.source) * 3;
          r += col.weight * px[0];
          g += col.weight * px[1];
          b += col.weight * px[2];
        }
        line[x * 3 + 0] = r;
        line[x * 3 + 1] = g;
        line[x * 3 + 2] = b;
      }
      for (std::size_t i = 0; i < rowFloats; ++i) sum[i] += row.weight * line[i];
    }
    std::uint8_t* dst = out.rgb.data() + static_cast<std::size_t>(y) * rowFloats;
    for (std::size_t i = 0; i < rowFloats; ++i) {
      // Float weights can add up to slightly more than 1, so a white area could round past 255 and
      // wrap to black without the clamp.
      dst[i] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const Image> extractTexture(const Mesh& mesh) {
  if (mesh.submeshes.empty()) return nullptr;
  const auto& material = mesh.submeshes.front().material;
  if (!material) return nullptr;
  return material->baseColor;
}

std::shared_ptr<const Image> limitImageSize(std::shared_ptr<const Image> image, int largestSide) {
  if (!image) return image;
  const int longer = std::max(image->width, image->height);
  if (longer <= largestSide) return image;
  const double f = static_cast<double>(largestSide) / longer;
  // With a limit of 2048, an image of 4000 × 3000 gives f = 0.512 and becomes 2048 × 1536. A 5000
  // × 1 strip would round to height 0, which the lower bound turns into 1.
  const int width = std::max(1, static_cast<int>(std::round(image->width * f)));
  const int height = std::max(1, static_cast<int>(std::round(image->height * f)));
  try {
    return std::make_shared<const Image>(scaleDown(*image, width, height));
  } catch (const std::bad_alloc&) {
    return image;
  }
}

}  // namespace models3d::PhotogrammetryCore
