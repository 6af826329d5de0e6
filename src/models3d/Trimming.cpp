/*
 * Decides which world points lie close enough to a figure to be kept, and measures how much of the
 * figure's footprint a model reaches. Height is y, so footprints are sets of square cells in x and
 * z.
 */
#include <cstdint>
#include <unordered_set>

#include "models3d/PostProcess.h"

namespace models3d::PhotogrammetryCore {
namespace {

constexpr float kCell = 0.02f;

// Packs both cell indices into one hash key. Going through 32 unsigned bits keeps a negative z
// index from sign-extending over the x half.
std::optional<std::uint64_t> groundCell(const Vec3f& p) {
  const auto x = cellIndex(p.x, kCell);
  const auto z = cellIndex(p.z, kCell);
  if (!x || !z) return std::nullopt;
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*x)) << 32) |
         static_cast<std::uint32_t>(*z);
}

}  // namespace

// Each axis is tested on its own: a point with a NaN x still widens the box in y and z.
FigureBox FigureBox::of(std::span<const Vec3f> points) {
  FigureBox box;
  auto take = [](float v, float& lo, float& hi) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  };
  for (const Vec3f& p : points) {
    take(p.x, box.min.x, box.max.x);
    take(p.y, box.min.y, box.max.y);
    take(p.z, box.min.z, box.max.z);
  }
  return box;
}

std::optional<PointTest> makeTriangleFilter(std::span<const Vec3f> figure,
                                            std::optional<float> cutHeight) {
  if (figure.size() < 100) return std::nullopt;
  const FigureBox box = FigureBox::of(figure).widened(0.01f);
  // The box and height are captured by value, so the test does not depend on the figure's points
  // staying in memory.
  return PointTest([box, cutHeight](const Vec3f& w) {
    if (cutHeight && w.y < *cutHeight) return false;
    return box.contains(w);
  });
}

double groundCoverage(std::span<const Vec3f> figure, std::span<const Vec3f> world) {
  std::unordered_set<std::uint64_t> figureCells;
  for (const Vec3f& q : figure) {
    if (auto cell = groundCell(q)) figureCells.insert(*cell);
  }
  if (figureCells.empty()) return 1;
  std::unordered_set<std::uint64_t> covered;
  for (const Vec3f& w : world) {
    // Model cells outside the figure are ignored and repeated hits count once, so the share cannot
    // exceed 1: 3 of 4 figure cells reached give 0.75.
    if (auto cell = groundCell(w); cell && figureCells.contains(*cell)) covered.insert(*cell);
  }
  return static_cast<double>(covered.size()) / static_cast<double>(figureCells.size());
}

}  // namespace models3d::PhotogrammetryCore
