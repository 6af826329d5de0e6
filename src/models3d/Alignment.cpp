/*
 * Finds the scale, rotation and translation that carry session points onto world points, paired by
 * index. alignPoses fits all pairs, measures how far each one misses, drops the outliers and fits
 * the rest again. Each fit centres both point sets, gathers their cross-covariance, and reads the
 * rotation as a quaternion from the dominant eigenvector of Horn's matrix. Scale and translation
 * follow from the spreads and the means. The functions share no state and work only on their
 * arguments.
 */
#include "models3d/Alignment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace models3d::PhotogrammetryCore {
namespace {

using Mat4 = std::array<std::array<double, 4>, 4>;
using Vec4 = std::array<double, 4>;

// Needs at least one point, since the count is the divisor.
Vec3d mean(std::span<const Vec3d> points) {
  Vec3d sum;
  for (const auto& p : points) sum = sum + p;
  return (1.0 / static_cast<double>(points.size())) * sum;
}

// Horn's symmetric matrix of the cross-covariance s (s[i][j]: session i times world j).
Mat4 hornMatrix(const std::array<std::array<double, 3>, 3>& s) {
  const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
  const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
  const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
  return {{
      {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
      {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
      {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
      {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
  }};
}

// The eigenvector of the largest eigenvalue: shift every eigenvalue to non-negative, then a
// fixed 500 steps of power iteration from a fixed start.
Vec4 dominantEigenvector(Mat4 n) {
  // The sum of all absolute entries is at least as large as any eigenvalue's magnitude. Adding it
  // to the diagonal moves the eigenvalues but keeps the eigenvectors; without it the iteration
  // could settle on a strongly negative eigenvalue.
  double c = 0;
  for (const auto& row : n) {
    for (double v : row) c += std::abs(v);
  }
  for (int i = 0; i < 4; ++i) n[i][i] += c;
  Vec4 h{1, 0.1, 0.1, 0.1};
  for (int step = 0; step < 500; ++step) {
    Vec4 next{};
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) next[i] += n[i][j] * h[j];
    }
    const double len =
        std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
    // Only the direction matters; rescaling to length 1 at each step keeps the values from growing
    // without bound.
    for (int i = 0; i < 4; ++i) h[i] = next[i] / len;
  }
  return h;
}

// Takes the quaternion as w, x, y, z and fills the matrix by columns. {0, 0, 0, 1} gives the
// columns (-1, 0, 0), (0, -1, 0), (0, 0, 1), a half turn about z. A quaternion and its negative
// give the same matrix, so the eigenvector's sign is irrelevant.
Mat3d rotationOf(Vec4 q) {
  const double len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (len2 == 0) {
    q = {1, 0, 0, 0};
  } else {
    const double len = std::sqrt(len2);
    for (double& v : q) v /= len;
  }
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  Mat3d r;
  r.columns[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
  r.columns[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
  r.columns[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
  return r;
}

double residual(const Alignment& a, Vec3d p, Vec3d q) {
  const Vec3d d = a.apply(p) - q;
  return std::sqrt(dot(d, d));
}

}  // namespace

Alignment fitPoses(std::span<const Vec3d> session, std::span<const Vec3d> world) {
  // Surplus points in the longer list are ignored.
  const std::size_t n = std::min(session.size(), world.size());
  session = session.first(n);
  world = world.first(n);
  const Vec3d pMean = mean(session);
  const Vec3d qMean = mean(world);

  std::array<std::array<double, 3>, 3> s{};
  double pSpread = 0;
  double qSpread = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Vec3d p = session[k] - pMean;
    const Vec3d q = world[k] - qMean;
    const std::array<double, 3> pa{p.x, p.y, p.z};
    const std::array<double, 3> qa{q.x, q.y, q.z};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) s[i][j] += pa[i] * qa[j];
    }
    pSpread += dot(p, p);
    qSpread += dot(q, q);
  }

  Alignment a;
  a.rotation = rotationOf(dominantEigenvector(hornMatrix(s)));
  // The ratio of the spreads does not depend on the rotation: 8 against 2 gives scale 2. The floor
  // avoids dividing by zero when all session points coincide.
  a.scale = std::sqrt(qSpread / std::max(pSpread, 1e-12));
  // Comes last because it needs rotation and scale; it makes the session mean land exactly on the
  // world mean.
  a.translation = qMean - a.scale * (a.rotation * pMean);
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Vec3d d = a.apply(session[k]) - world[k];
    sum += dot(d, d);
  }
  a.rms = std::sqrt(sum / static_cast<double>(n));
  return a;
}

// Returns the indices of the pairs to keep, in ascending order.
std::vector<std::size_t> keptPairs(std::span<const double> residuals) {
  const std::size_t n = residuals.size();
  if (n == 0) return {};
  // NaN residuals (degenerate input) sort last, so the ordering stays well-defined.
  std::vector<double> sorted(residuals.begin(), residuals.end());
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // Twice the median, but at least 0.005, so that a nearly exact fit does not discard good pairs.
  // For 0.001, 0.002, 0.004 and 0.1 the entry at index 2 is 0.004, the limit 0.008, and the last
  // pair goes.
  const double limit = std::max(2 * sorted[n / 2], 0.005);
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < n; ++k) {
    if (residuals[k] <= limit) kept.push_back(k);
  }
  return kept;
}

Alignment alignPoses(std::span<const Vec3d> session, std::span<const Vec3d> world) {
  const std::size_t n = std::min(session.size(), world.size());
  const Alignment first = fitPoses(session, world);
  std::vector<double> residuals(n);
  for (std::size_t k = 0; k < n; ++k) residuals[k] = residual(first, session[k], world[k]);
  const std::vector<std::size_t> kept = keptPairs(residuals);
  // Fewer than six pairs are not trusted for a second fit, and with all kept it would only repeat
  // the first.
  if (kept.size() < 6 || kept.size() == n) return first;
  std::vector<Vec3d> keptSession;
  std::vector<Vec3d> keptWorld;
  for (std::size_t k : kept) {
    keptSession.push_back(session[k]);
    keptWorld.push_back(world[k]);
  }
  // The rms of this result covers the kept pairs only.
  return fitPoses(keptSession, keptWorld);
}

}  // namespace models3d::PhotogrammetryCore
