#pragma once

// The frame smoother's steps for single pixels, in plain C++: the reference the vector kernels
// match byte for byte, and their way at the frame's edges and the ends of rows.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pagevideo/render/SmootherTables.h"

namespace pagevideo::kernels::pixel {

// One pixel's red, green and blue, in the units of the step at hand.
struct Rgb {
  int r, g, b;
};

inline Rgb fromBgra(std::uint32_t v) {
  return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}
inline Rgb fromPacked(std::uint32_t v) {
  return {int(v & 1023), int((v >> 10) & 1023), int((v >> 20) & 1023)};
}
inline std::uint32_t packed(const Rgb& v) {
  return std::uint32_t(v.r) | (std::uint32_t(v.g) << 10) | (std::uint32_t(v.b) << 20);
}
inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }
inline int maxDiff(const Rgb& a, const Rgb& c) {
  return std::max(std::max(absDiff(a.r, c.r), absDiff(a.g, c.g)), absDiff(a.b, c.b));
}
inline int clampTo(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// 1.0 in the second pass's output units (1/256 of an 8-bit step).
inline constexpr int kOne = 65280;

// Where pixel x of row y samples: at ±o and at ±p, p being o turned by 90°; beyond the frame
// the edge repeats. Indices into a row-major image of width w.
struct Taps {
  std::size_t c, a, b, e, f;
};

inline Taps tapsOf(const SmootherTables::Offset& o, int x, int y, int w, int h, bool clamp) {
  const int dx = o.dx, dy = o.dy;
  int ax = x + dx, ay = y + dy, bx = x - dx, by = y - dy;
  int ex = x + dy, ey = y - dx, fx = x - dy, fy = y + dx;
  if (clamp) {
    ax = clampTo(ax, w - 1), ay = clampTo(ay, h - 1), bx = clampTo(bx, w - 1);
    by = clampTo(by, h - 1), ex = clampTo(ex, w - 1), ey = clampTo(ey, h - 1);
    fx = clampTo(fx, w - 1), fy = clampTo(fy, h - 1);
  }
  const auto at = [w](int px, int py) {
    return std::size_t(py) * std::size_t(w) + std::size_t(px);
  };
  return {at(x, y), at(ax, ay), at(bx, by), at(ex, ey), at(fx, fy)};
}

// The deband step: when the four samples all differ from the centre by less than
// `threshold` in every channel, the sum of the four, else four times the centre.
inline Rgb deband(const Rgb& c, const Rgb& a, const Rgb& b, const Rgb& e, const Rgb& f,
                  int threshold) {
  const int m =
      std::max(std::max(maxDiff(a, c), maxDiff(b, c)), std::max(maxDiff(e, c), maxDiff(f, c)));
  const bool smooth = m < threshold;
  return {smooth ? a.r + b.r + e.r + f.r : c.r * 4, smooth ? a.g + b.g + e.g + f.g : c.g * 4,
          smooth ? a.b + b.b + e.b + f.b : c.b * 4};
}

inline Rgb loadBgra(const std::uint8_t* src, std::size_t i) {
  std::uint32_t v;
  std::memcpy(&v, src + i * 4, 4);
  return fromBgra(v);
}

inline bool needsClamp(int x, int y, int w, int h, int reach) {
  return y < reach || y >= h - reach || x < reach || x >= w - reach;
}

// The offset pass `pass` samples pixel (x, y) at.
inline const SmootherTables::Offset& offsetOf(const SmootherTables& t, int pass, int x, int y) {
  const std::uint32_t hash = pixelHash(x / kOffsetRun, y, kPassSeeds[pass]);
  return t.offsets[pass][std::size_t(offsetIndex(hash))];
}

// The first pass at pixel (x, y): R, G and B in quarter steps of 8 bits, packed.
inline void firstPass(const SmootherTables& t, int x, int y, const std::uint8_t* src,
                      std::uint32_t* work) {
  const int w = t.width, h = t.height;
  const auto& o = offsetOf(t, 0, x, y);
  const Taps p = tapsOf(o, x, y, w, h, needsClamp(x, y, w, h, t.reach[0]));
  work[p.c] = packed(deband(loadBgra(src, p.c), loadBgra(src, p.a), loadBgra(src, p.b),
                            loadBgra(src, p.e), loadBgra(src, p.f), 2));
}

// The second pass with grain at pixel (x, y): R, G and B in 1/256 steps, 0..kOne.
inline Rgb secondPass(const SmootherTables& t, int x, int y, const std::uint32_t* work) {
  const int w = t.width, h = t.height;
  const auto& o = offsetOf(t, 1, x, y);
  const Taps p = tapsOf(o, x, y, w, h, needsClamp(x, y, w, h, t.reach[1]));
  const Rgb v = deband(fromPacked(work[p.c]), fromPacked(work[p.a]), fromPacked(work[p.b]),
                       fromPacked(work[p.e]), fromPacked(work[p.f]), 8);
  // The sum of four quarter steps is in 1/16 steps; grain is in 1/256 steps.
  const int grain = grainOf(pixelHash(x, y, kGrainSeed));
  return {clampTo(v.r * 16 + grain, kOne), clampTo(v.g * 16 + grain, kOne),
          clampTo(v.b * 16 + grain, kOne)};
}

// BT.709 limited range in 10 bits, fixed point with 20 fraction bits. Luma: Kr, Kg, Kb times
// 876 / 65280 (their sum is exactly 876 / 65280 × 2^20 rounded, so white gives 940). Chroma
// from the sums of 2 × 2 pixels: the coefficients times 896 / 65280 / 4, each row summing to
// zero so greys stay neutral.
inline constexpr int kYr = 2991, kYg = 10064, kYb = 1016;
inline constexpr int kCbR = -412, kCbG = -1387, kCbB = 1799;
inline constexpr int kCrR = 1799, kCrG = -1634, kCrB = -165;
inline constexpr int kHalf = 1 << 19;
inline constexpr int kLumaBase = (64 << 20) + kHalf;
inline constexpr int kChromaBase = (512 << 20) + kHalf;

inline std::uint16_t sample10(int fixed) { return std::uint16_t(std::clamp(fixed >> 20, 0, 1023)); }

inline std::uint16_t lumaOf(const Rgb& v) {
  return sample10(kLumaBase + kYr * v.r + kYg * v.g + kYb * v.b);
}

// The second pass at the 2 × 2 pixels from (x, y) (both even), written as Y'CbCr: two luma
// samples at each of `top` and `bottom`, one at `cb` and `cr`.
inline void secondPassBlock(const SmootherTables& t, int x, int y, const std::uint32_t* work,
                            std::uint16_t* top, std::uint16_t* bottom, std::uint16_t* cb,
                            std::uint16_t* cr) {
  const Rgb p[4] = {secondPass(t, x, y, work), secondPass(t, x + 1, y, work),
                    secondPass(t, x, y + 1, work), secondPass(t, x + 1, y + 1, work)};
  top[0] = lumaOf(p[0]);
  top[1] = lumaOf(p[1]);
  bottom[0] = lumaOf(p[2]);
  bottom[1] = lumaOf(p[3]);
  const int r = p[0].r + p[1].r + p[2].r + p[3].r;
  const int g = p[0].g + p[1].g + p[2].g + p[3].g;
  const int b = p[0].b + p[1].b + p[2].b + p[3].b;
  *cb = sample10(kChromaBase + kCbR * r + kCbG * g + kCbB * b);
  *cr = sample10(kChromaBase + kCrR * r + kCrG * g + kCrB * b);
}

}  // namespace pagevideo::kernels::pixel
