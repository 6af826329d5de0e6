#pragma once

// The similarity transform from the photogrammetry engine's frame into the job's world frame
// (metres, y up), fitted to the camera positions both frames know.

#include <cstddef>
#include <span>
#include <vector>

#include "models3d/Geometry.h"

namespace models3d::PhotogrammetryCore {

// A session point p maps to the world point scale · (rotation · p) + translation.
struct Alignment {
  double scale = 1;
  Mat3d rotation;
  Vec3d translation;
  // Root-mean-square residual of the pairs the fit used, in metres. NaN for degenerate input
  // (all session points in one place): test it as !(rms < limit), never as rms >= limit.
  double rms = 0;

  Vec3d apply(Vec3d p) const { return scale * (rotation * p) + translation; }
};

// Closed-form least-squares similarity (Horn, unit quaternions) mapping session[k] onto
// world[k]. Both lists have the same length. Pure; never fails. Coincident session points give
// a NaN rms; coincident world points give a scale of 0, which the caller must refuse.
Alignment fitPoses(std::span<const Vec3d> session, std::span<const Vec3d> world);

// Positions of the residuals to keep: those at most max(2 · median, 5 mm), the median being
// the element at n / 2 of the sorted residuals (the upper middle one for an even count).
std::vector<std::size_t> keptPairs(std::span<const double> residuals);

// Fits all pairs, keeps those whose residual is at most max(2 · median, 5 mm) and fits those
// again when at least 6 remain and some were dropped. Pure; never fails.
Alignment alignPoses(std::span<const Vec3d> session, std::span<const Vec3d> world);

}  // namespace models3d::PhotogrammetryCore
