/*
 * Refines an alignment by pulling the model's points onto the figure's in up to ten passes of
 * nearest-neighbour pairing with shrinking search radii. VoxelMap sorts the figure once into 1 cm
 * voxels, so a search visits the voxels around a point instead of the whole figure. compareFigure
 * filters and thins the model points; each pass then maps them with the current fit, pairs them
 * and solves for the scale and translation the next pass starts from. The rotation stays as it
 * came in.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "models3d/PostProcess.h"

namespace models3d::PhotogrammetryCore {
namespace {

constexpr float kVoxel = 0.01f;
// Search radius of each pass (metres) and how many voxels it reaches in each direction.
constexpr std::array<float, 10> kRadius{0.04f, 0.04f,  0.03f,  0.02f,  0.015f,
                                        0.01f, 0.008f, 0.006f, 0.006f, 0.006f};
// Radius divided by voxel size, rounded up: 0.015 / 0.01 gives 2. A smaller reach would miss
// points inside the radius. Both arrays are read with the same pass index.
constexpr std::array<int, 10> kReach{4, 4, 3, 2, 2, 1, 1, 1, 1, 1};

struct Voxel {
  // 64-bit although cellIndex yields 32-bit values, so extents and the search offsets added in
  // compareFigure cannot overflow.
  std::int64_t x, y, z;
  bool operator==(const Voxel&) const = default;
};

struct VoxelHash {
  std::size_t operator()(const Voxel& v) const {
    std::uint64_t h = static_cast<std::uint64_t>(v.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(v.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(v.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

std::optional<Voxel> voxelOf(const Vec3f& p) {
  const auto x = cellIndex(p.x, kVoxel);
  const auto y = cellIndex(p.y, kVoxel);
  const auto z = cellIndex(p.z, kVoxel);
  if (!x || !y || !z) return std::nullopt;
  return Voxel{*x, *y, *z};
}

// The figure's points by voxel, each voxel's points in the figure's order: a dense grid over
// the occupied voxels when there are at most kDenseLimit of them (any object up to about
// 1.6 m across), a hash map otherwise.
class VoxelMap {
 public:
  explicit VoxelMap(std::span<const Vec3f> figure) {
    std::vector<std::optional<Voxel>> voxels(figure.size());
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    lo_ = {kMax, kMax, kMax};
    Voxel hi{-kMax, -kMax, -kMax};
    for (std::size_t i = 0; i < figure.size(); ++i) {
      voxels[i] = voxelOf(figure[i]);
      if (!voxels[i]) continue;
      const Voxel& v = *voxels[i];
      lo_ = {std::min(lo_.x, v.x), std::min(lo_.y, v.y), std::min(lo_.z, v.z)};
      hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    if (lo_.x > hi.x) return;  // no point has a voxel
    size_ = {hi.x - lo_.x + 1, hi.y - lo_.y + 1, hi.z - lo_.z + 1};
    // Multiplied as doubles because three extents of up to 2^32 cells would overflow a 64-bit
    // integer.
    dense_ = static_cast<double>(size_.x) * static_cast<double>(size_.y) *
                 static_cast<double>(size_.z) <=
             kDenseLimit;
    if (!dense_) {
      for (std::size_t i = 0; i < figure.size(); ++i) {
        if (voxels[i]) hash_[*voxels[i]].push_back(static_cast<std::uint32_t>(i));
      }
      return;
    }
    // Counting sort by slot. Counts go in one place late, so after the running sum start_[s] is
    // where slot s begins in order_ and start_[s + 1] where it ends: counts 2, 0, 3 become 0, 2,
    // 2, 5, and the middle slot is empty.
    start_.assign(static_cast<std::size_t>(size_.x * size_.y * size_.z) + 1, 0);
    for (const auto& v : voxels) {
      if (v) ++start_[slot(*v) + 1];
    }
    for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    order_.resize(start_.back());
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < figure.size(); ++i) {
      if (voxels[i]) order_[fill[slot(*voxels[i])]++] = static_cast<std::uint32_t>(i);
    }
  }

  // Gives indices into the figure. The span points into the map's own storage, so it must not
  // outlive the map.
  std::span<const std::uint32_t> at(const Voxel& v) const {
    if (!dense_) {
      auto it = hash_.find(v);
      if (it == hash_.end()) return {};
      return it->second;
    }
    // slot() does no range check: a voxel outside the grid could otherwise land on another voxel's
    // slot or past the end of start_.
    if (v.x < lo_.x || v.y < lo_.y || v.z < lo_.z || v.x >= lo_.x + size_.x ||
        v.y >= lo_.y + size_.y || v.z >= lo_.z + size_.z) {
      return {};
    }
    const std::size_t s = slot(v);
    return {order_.data() + start_[s], start_[s + 1] - start_[s]};
  }

 private:
  static constexpr double kDenseLimit = 1 << 22;

  std::size_t slot(const Voxel& v) const {
    return static_cast<std::size_t>(((v.x - lo_.x) * size_.y + (v.y - lo_.y)) * size_.z +
                                    (v.z - lo_.z));
  }

  bool dense_ = false;
  Voxel lo_{0, 0, 0};
  Voxel size_{0, 0, 0};
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> order_;
  std::unordered_map<Voxel, std::vector<std::uint32_t>, VoxelHash> hash_;
};

}  // namespace

Alignment compareFigure(const Alignment& alignment, std::span<const Vec3f> positions,
                        std::span<const Vec3f> figure, Vec3f up, std::optional<float> ground) {
  if (positions.size() < 100 || figure.size() < 100) return alignment;

  const VoxelMap voxels(figure);
  const FigureBox box = FigureBox::of(figure).widened(0.01f);

  std::vector<Vec3f> candidates;
  // The ground height is in the model's own units, so the 3 mm margin is divided by the scale: at
  // scale 0.5 it is 0.006 model units.
  const float above = ground ? *ground + static_cast<float>(0.003 / alignment.scale) : 0.0f;
  for (const Vec3f& p : positions) {
    if (!isFinite(p)) continue;
    if (ground && !(dot(up, p) > above)) continue;
    candidates.push_back(p);
  }
  // Thins evenly by stride: 20,000 candidates give step 3 and 6,667 samples. The division rounds
  // down, so a pass can sample nearly 12,000 points.
  const std::size_t step = candidates.size() < 6000 ? 1 : candidates.size() / 6000;

  Alignment current = alignment;
  std::vector<Vec3d> ps;
  std::vector<Vec3d> qs;
  for (std::size_t pass = 0; pass < kRadius.size(); ++pass) {
    const float r2 = kRadius[pass] * kRadius[pass];
    const int reach = kReach[pass];
    ps.clear();
    qs.clear();
    for (std::size_t i = 0; i < candidates.size(); i += step) {
      const Vec3f w = narrow(current.apply(widen(candidates[i])));
      if (!box.contains(w)) continue;
      const auto centre = voxelOf(w);
      if (!centre) continue;
      // Starting at the squared radius makes the radius an exclusive limit; the voxel block alone
      // reaches further into its corners.
      float best = r2;
      const Vec3f* found = nullptr;
      for (int dx = -reach; dx <= reach; ++dx) {
        for (int dy = -reach; dy <= reach; ++dy) {
          for (int dz = -reach; dz <= reach; ++dz) {
            for (std::uint32_t qi : voxels.at({centre->x + dx, centre->y + dy, centre->z + dz})) {
              const Vec3f d = figure[qi] - w;
              const float d2 = dot(d, d);
              if (d2 < best) {
                best = d2;
                found = &figure[qi];
              }
            }
          }
        }
      }
      if (found) {
        ps.push_back(widen(candidates[i]));
        qs.push_back(widen(*found));
      }
    }
    // With an unchanged fit, the later, smaller radii could not find more pairs, so the loop ends
    // with the last fit.
    if (ps.size() < 50) break;

    Vec3d pMean, qMean;
    for (std::size_t k = 0; k < ps.size(); ++k) {
      pMean = pMean + ps[k];
      qMean = qMean + qs[k];
    }
    const double inv = 1.0 / static_cast<double>(ps.size());
    pMean = inv * pMean;
    qMean = inv * qMean;
    double num = 0;
    double den = 0;
    for (std::size_t k = 0; k < ps.size(); ++k) {
      // Least-squares scale for a fixed rotation: both point sets are taken relative to their
      // means, which removes the translation from the problem.
      const Vec3d a = current.rotation * (ps[k] - pMean);
      num += dot(qs[k] - qMean, a);
      den += dot(a, a);
    }
    double scale = current.scale;
    if (den > 1e-12) {
      scale = num / den;
      // A scale of 0 or below would collapse or mirror the model: keep the last good fit.
      if (!(std::isfinite(scale) && scale > 0)) break;
    }
    current.scale = scale;
    // Depends on the new scale, so it comes after it; it maps the mean of the model points exactly
    // onto the mean of their partners.
    current.translation = qMean - scale * (current.rotation * pMean);
  }
  return current;
}

}  // namespace models3d::PhotogrammetryCore
