/*
 * Ray-traces a textured box and sphere on an endless floor from a ring of cameras, giving each
 * view as a JPEG with its camera pose. For each pixel the nearest hit among the three shapes is
 * kept, and its position alone decides surface and texture. Light and texture are fixed in the
 * world, so a surface point has the same colour from wherever it is seen, before JPEG coding. The
 * figure's points are sampled from the same box and sphere dimensions, so they line up with the
 * photos. Noise and sampling use fixed constants instead of a random source, which makes runs
 * repeatable.
 */
#include "support/SyntheticScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/image/Image.h"
#include "platform/image/JpegEncoding.h"

namespace testsupport {
namespace {

struct V {
  double x = 0, y = 0, z = 0;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(double s, V a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must not be zero: its length is divided by, and the result would be NaN.
V unit(V a) { return (1 / std::sqrt(dot(a, a))) * a; }

// A repeatable value from 0 to 1, both included, for a lattice point. The arithmetic is unsigned
// so that negative coordinates and overflow wrap in a defined way.
double hash(int x, int y, int z) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                    static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(z) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xFFFFFF) / 16777215.0;
}

// Trilinear value noise on a unit lattice.
double noise(V p) {
  // Floor, not truncation: -0.25 lies in cell -1 at fraction 0.75. Truncation would give cell 0
  // and fraction -0.25, and so negative weights.
  const int x0 = static_cast<int>(std::floor(p.x)), y0 = static_cast<int>(std::floor(p.y)),
            z0 = static_cast<int>(std::floor(p.z));
  const double fx = p.x - x0, fy = p.y - y0, fz = p.z - z0;
  double sum = 0;
  // The bits of `c` pick the corner: 5 is dx 1, dy 0, dz 1. The eight weights add up to 1, so the
  // sum stays between 0 and 1.
  for (int c = 0; c < 8; ++c) {
    const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
    const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
    sum += w * hash(x0 + dx, y0 + dy, z0 + dz);
  }
  return sum;
}

// Blotches at two scales: plenty of corners for feature detectors.
double pattern(V p) {
  // The factors add up to 1, which keeps the result between 0 and 1. Cells are 1/120, 1/260 and
  // 1/30 of a world unit wide.
  return 0.55 * noise(120 * p) + 0.3 * noise(260 * p + V{7, 3, 1}) + 0.15 * noise(30 * p);
}

}  // namespace

std::uint32_t SyntheticScene::albedo(double x, double y, double z) const {
  const V p{x, y, z};
  const double t = pattern(p);
  // The slack accepts hit points that rounding put just off a face. The lower bound on y leaves
  // points at floor height to the floor.
  const bool onBox = std::abs(x - boxX) <= boxHalf + 1e-6 && std::abs(z - boxZ) <= boxHalf + 1e-6 &&
                     y <= 2 * boxHalf + 1e-6 && y > 1e-6;
  const V c{sphereX, sphereY, sphereZ};
  const bool onSphere = std::abs(std::sqrt(dot(p - c, p - c)) - sphereRadius) < 1e-4;
  double r, g, b;
  if (onBox) {  // red
    r = 0.45 + 0.55 * t, g = 0.1 + 0.3 * t, b = 0.1 + 0.2 * t;
  } else if (onSphere) {  // blue
    r = 0.1 + 0.3 * t, g = 0.15 + 0.35 * t, b = 0.45 + 0.55 * t;
  } else {  // floor: grey-green
    r = 0.15 + 0.7 * t, g = 0.2 + 0.75 * t, b = 0.1 + 0.6 * t;
  }
  auto byte = [](double v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5);
  };
  return byte(r) << 16 | byte(g) << 8 | byte(b);
}

std::vector<SceneView> SyntheticScene::render(int count, double radius, double cameraHeight) const {
  std::vector<SceneView> views;
  const V target{0, 0.04, 0};
  const V light = unit(V{0.4, 1, 0.3});
  for (int k = 0; k < count; ++k) {
    const double a = 2 * M_PI * k / count;
    // The height swings by up to 0.04 three times per turn, so the cameras need not lie in one
    // plane.
    const V eye{radius * std::cos(a), cameraHeight + 0.04 * std::sin(3 * a), radius * std::sin(a)};
    const V back = unit(eye - target);  // the camera looks along −back
    // Needs a view direction that is not vertical: with radius 0 the cross product would be zero
    // and `right` NaN.
    const V right = unit(cross(V{0, 1, 0}, back));
    const V up = cross(back, right);
    platform::image::Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int py = 0; py < height; ++py) {
      for (int px = 0; px < width; ++px) {
        // Rays pass through pixel centres. Rows count downwards but `up` points upwards, hence the
        // reversed sign in v.
        const double u = (px + 0.5 - width / 2.0) / focal, v = (height / 2.0 - py - 0.5) / focal;
        // Unit length makes every t below a distance from the eye, so hits on different shapes can
        // be compared directly.
        const V dir = unit(u * right + v * up - back);
        double best = std::numeric_limits<double>::infinity();
        V normal{0, 1, 0};
        // Floor.
        if (dir.y < 0) {
          const double t = -eye.y / dir.y;
          if (t > 0) best = t;
        }
        // Box (slabs).
        {
          const double lo[3] = {boxX - boxHalf, 0, boxZ - boxHalf};
          const double hi[3] = {boxX + boxHalf, 2 * boxHalf, boxZ + boxHalf};
          const double o[3] = {eye.x, eye.y, eye.z}, d[3] = {dir.x, dir.y, dir.z};
          // The ray is inside the box where its stretches between the three pairs of planes
          // overlap: from the latest entry, tNear, to the earliest exit, tFar. If the entry comes
          // after the exit, it misses.
          double tNear = -1e9, tFar = 1e9;
          int axis = 0;
          double sign = 1;
          bool hit = true;
          for (int i = 0; i < 3 && hit; ++i) {
            // The ray runs parallel to this pair of planes: no division, and it can only hit if
            // the eye lies between them.
            if (std::abs(d[i]) < 1e-12) {
              if (o[i] < lo[i] || o[i] > hi[i]) hit = false;
              continue;
            }
            double t1 = (lo[i] - o[i]) / d[i], t2 = (hi[i] - o[i]) / d[i];
            double s = -1;
            // A swap means the ray enters through the high face, so the normal points to plus.
            // From 1 in direction -1 with planes at -0.1 and 0.1, t1 is 1.1 and t2 is 0.9;
            // swapped, the entry is 0.9.
            if (t1 > t2) std::swap(t1, t2), s = 1;
            if (t1 > tNear) tNear = t1, axis = i, sign = s;
            tFar = std::min(tFar, t2);
            if (tNear > tFar) hit = false;
          }
          if (hit && tNear > 0 && tNear < best) {
            best = tNear;
            normal = {axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0};
          }
        }
        // Sphere.
        {
          const V c{sphereX, sphereY, sphereZ};
          const V oc = eye - c;
          // With a unit direction the quadratic is t² + 2bt + cc = 0, and its smaller root is the
          // near side. Seen from 5 away, a sphere of radius 1 straight ahead has b = -5, cc = 24,
          // disc = 1 and t = 4.
          const double b = dot(oc, dir), cc = dot(oc, oc) - sphereRadius * sphereRadius;
          const double disc = b * b - cc;
          if (disc > 0) {
            const double t = -b - std::sqrt(disc);
            if (t > 0 && t < best) {
              best = t;
              normal = unit(eye + t * dir - c);
            }
          }
        }
        std::uint8_t* out = &image.rgb[(static_cast<std::size_t>(py) * width + px) * 3];
        if (!std::isfinite(best)) {
          // The ray hit nothing: plain grey without texture.
          out[0] = out[1] = out[2] = 200;
          continue;
        }
        const V hitPoint = eye + best * dir;
        const std::uint32_t rgb = albedo(hitPoint.x, hitPoint.y, hitPoint.z);
        // Faces turned from the light keep 0.65 of their colour, so their texture stays visible.
        // Shapes cast no shadows.
        const double shade = 0.65 + 0.35 * std::max(0.0, dot(normal, light));
        out[0] = static_cast<std::uint8_t>(((rgb >> 16) & 255) * shade);
        out[1] = static_cast<std::uint8_t>(((rgb >> 8) & 255) * shade);
        out[2] = static_cast<std::uint8_t>((rgb & 255) * shade);
      }
    }
    auto jpeg = platform::image::encodeJPEG(image, 0.92);
    SceneView view;
    view.jpeg.assign(jpeg->begin(), jpeg->end());
    // Camera to world, column by column: right, up, back, then the eye position. The camera looks
    // along its own negative z axis.
    view.transform = {right.x, right.y, right.z, 0, up.x,  up.y,  up.z,  0,
                      back.x,  back.y,  back.z,  0, eye.x, eye.y, eye.z, 1};
    views.push_back(std::move(view));
  }
  return views;
}

std::vector<std::array<float, 3>> SyntheticScene::figure(int count) const {
  std::vector<std::array<float, 3>> points;
  std::uint32_t state = 11;
  auto next = [&state] {
    // A linear congruential generator; its upper 24 bits give a value from 0 up to but not
    // including 1.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
  };
  for (int i = 0; i < count; ++i) {
    const double a = next(), b = next();
    if (i % 2 == 0) {
      // Box: top or one of four sides.
      const double s = 2 * boxHalf;
      // Starts on the low z side, which case 2 keeps as it is; the other cases move the point to
      // their face.
      double x = boxX - boxHalf + s * a, y = s * b, z = boxZ - boxHalf;
      // Box points have even i, so half of it counts them and the faces take turns: i = 0, 2, 4,
      // 6, 8 gives cases 0 to 4.
      switch ((i / 2) % 5) {
        case 0:
          y = s, z = boxZ - boxHalf + s * b;
          break;
        case 1:
          z = boxZ + boxHalf;
          break;
        case 2:
          break;
        case 3:
          x = boxX + boxHalf, z = boxZ - boxHalf + s * a;
          break;
        default:
          x = boxX - boxHalf, z = boxZ - boxHalf + s * a;
          break;
      }
      points.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    } else {
      // Taking the cosine of phi evenly, not phi itself, spreads points evenly over the sphere
      // instead of crowding the poles: b = 0.5 gives the equator.
      const double theta = 2 * M_PI * a, phi = std::acos(1 - 2 * b);
      const double y = sphereY + sphereRadius * std::cos(phi);
      // Points below or almost on the floor are dropped and not replaced, so fewer than `count`
      // may come back.
      if (y < 0.002) continue;
      points.push_back(
          {static_cast<float>(sphereX + sphereRadius * std::sin(phi) * std::cos(theta)),
           static_cast<float>(y),
           static_cast<float>(sphereZ + sphereRadius * std::sin(phi) * std::sin(theta))});
    }
  }
  return points;
}

}  // namespace testsupport
