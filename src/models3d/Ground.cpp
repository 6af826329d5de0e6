/*
 * Finds the ground plane under a model from point heights along `up`, and checks it against the
 * figure. findGround looks for the lowest well-filled peak in a height histogram; checkGround
 * accepts a height when enough of the points near it lie beside the figure.
 */
#include <cmath>
#include <vector>

#include "models3d/PostProcess.h"

namespace models3d::PhotogrammetryCore {

std::optional<float> findGround(std::span<const Vec3f> positions, Vec3f up, float binSize) {
  if (!(binSize > 0) || !std::isfinite(binSize)) return std::nullopt;
  std::vector<float> heights;
  heights.reserve(positions.size());
  for (const Vec3f& p : positions) {
    const float h = dot(up, p);
    if (std::isfinite(h)) heights.push_back(h);
  }
  const std::size_t n = heights.size();
  if (n <= 199) return std::nullopt;
  float lo = heights.front();
  float hi = heights.front();
  for (float h : heights) {
    lo = std::min(lo, h);
    hi = std::max(hi, h);
  }
  if (!(lo < hi)) return std::nullopt;

  // The extra bin takes the highest point: a range of exactly 4 bins puts it at index 4, which
  // needs 5 bins.
  const double k = std::ceil(static_cast<double>((hi - lo) / binSize));
  const double binCount = k + 1;
  if (!(binCount >= 5 && binCount <= 99'999)) return std::nullopt;
  const std::size_t bins = static_cast<std::size_t>(binCount);
  std::vector<std::size_t> histogram(bins, 0);
  for (float h : heights) {
    const double bin = std::trunc(static_cast<double>((h - lo) / binSize));
    if (bin >= 0 && bin < binCount) ++histogram[static_cast<std::size_t>(bin)];
  }

  // A window of three bins must hold about 4 % of the points and be no emptier than its
  // neighbours. Scanning upwards returns the lowest such peak, at the middle of its centre bin,
  // hence j + 1.5.
  const auto need = static_cast<std::size_t>(static_cast<double>(n) * 0.04);
  auto window = [&](std::size_t j) { return histogram[j] + histogram[j + 1] + histogram[j + 2]; };
  const std::size_t last = bins - 3;
  for (std::size_t j = 0; j <= last; ++j) {
    const std::size_t w = window(j);
    if (w < need) continue;
    if (j > 0 && w < window(j - 1)) continue;
    if (j < last && w < window(j + 1)) continue;
    return lo + binSize * (static_cast<float>(j) + 1.5f);
  }
  return std::nullopt;
}

std::optional<float> checkGround(std::span<const Vec3f> positions, Vec3f up, float g,
                                 const Alignment& camera, const FigureBox& figureBox) {
  // 2 mm in the world frame, converted to model units because `g` and the heights are measured
  // before the alignment.
  const float tolerance = static_cast<float>(0.002 / camera.scale);
  std::size_t near = 0;
  std::size_t outside = 0;
  for (const Vec3f& p : positions) {
    if (!isFinite(p) || !(std::abs(dot(up, p) - g) <= tolerance)) continue;
    ++near;
    if (!figureBox.containsXZ(narrow(camera.apply(widen(p))))) ++outside;
  }
  if (near == 0) return std::nullopt;
  if (static_cast<double>(outside) / static_cast<double>(near) >= 0.3) return g;
  return std::nullopt;
}

}  // namespace models3d::PhotogrammetryCore
