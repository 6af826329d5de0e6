#include "pagevideo/render/FrameSmoother.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "pagevideo/render/RowWorkers.h"

namespace pagevideo {
namespace {

using platform::media::PixelFormat;
using platform::media::VideoFrame;

// Units. The source has 8-bit channels. The first pass writes the sum of four 8-bit values
// (or four times the centre): quarter steps in 10 bits, exact. The second pass writes the
// sum of four of those: 1/16 steps. Grain and the conversion work in 1/256 steps, where
// 1.0 = 255 × 256. The threshold 2/255 is 2 steps, 8 quarter steps.
constexpr int kOne = 65280;

struct Rgb {
  int r, g, b;
};

inline Rgb fromBgra(std::uint32_t v) {
  return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}
inline Rgb fromPacked(std::uint32_t v) {
  return {int(v & 1023), int((v >> 10) & 1023), int((v >> 20) & 1023)};
}
inline std::uint32_t toPacked(int r, int g, int b) {
  return std::uint32_t(r) | (std::uint32_t(g) << 10) | (std::uint32_t(b) << 20);
}
inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }
inline int maxDiff(const Rgb& a, const Rgb& c) {
  const int r = absDiff(a.r, c.r), g = absDiff(a.g, c.g), b = absDiff(a.b, c.b);
  const int rg = r > g ? r : g;
  return rg > b ? rg : b;
}
inline int clampTo(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Columns are worked in strips of this width over the whole height, so the rows a pass
// samples around a pixel stay in the cache while the strip moves down.
constexpr int kStrip = 128;

// Where pixel x of row y samples in one pass: at ±o and at ±p, p being o turned by 90°;
// beyond the frame the edge repeats. Indices into a row-major image of width w.
struct Taps {
  std::size_t c, a, b, e, f;
};

inline Taps tapsOf(const SmootherTables::Offset* offsets, int x, int y, int w, int h, bool clamp) {
  const int dx = offsets[x].dx;
  const int dy = offsets[x].dy;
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

// The deband step of one pixel: when the four samples all differ from the centre by less
// than `threshold` in every channel, the sum of the four samples, else four times the centre.
// Chosen without a branch: in real pictures smooth and sharp pixels alternate unpredictably.
inline Rgb deband(const Rgb& c, const Rgb& a, const Rgb& b, const Rgb& e, const Rgb& f,
                  int threshold) {
  const int m1 = std::max(maxDiff(a, c), maxDiff(b, c));
  const int m2 = std::max(maxDiff(e, c), maxDiff(f, c));
  const bool smooth = std::max(m1, m2) < threshold;
  return {smooth ? a.r + b.r + e.r + f.r : c.r * 4, smooth ? a.g + b.g + e.g + f.g : c.g * 4,
          smooth ? a.b + b.b + e.b + f.b : c.b * 4};
}

inline Rgb loadBgra(const std::uint8_t* src, std::size_t i) {
  std::uint32_t v;
  std::memcpy(&v, src + i * 4, 4);
  return fromBgra(v);
}

// Pass 1 over columns [x0, x1) of row y: 8-bit BGRA in, packed quarter steps out.
void firstPassRow(const SmootherTables& t, int y, int x0, int x1, const std::uint8_t* src,
                  std::uint32_t* __restrict out) {
  const int w = t.width, h = t.height, reach = t.reach[0];
  const SmootherTables::Offset* offsets = t.offsets[0].data() + std::size_t(y) * w;
  const bool rowInside = y >= reach && y < h - reach;
  for (int x = x0; x < x1; ++x) {
    const Taps p = tapsOf(offsets, x, y, w, h, !rowInside || x < reach || x >= w - reach);
    const Rgb v = deband(loadBgra(src, p.c), loadBgra(src, p.a), loadBgra(src, p.b),
                         loadBgra(src, p.e), loadBgra(src, p.f), 2);
    out[p.c] = toPacked(v.r, v.g, v.b);
  }
}

// Pass 2 over columns [x0, x1) of row y, plus grain: packed quarter steps in, R, G, B in
// 1/256 steps (clamped to 0..1) out, for the strip starting at x0.
void secondPassRow(const SmootherTables& t, int y, int x0, int x1,
                   const std::uint32_t* __restrict work, float* __restrict line) {
  const int w = t.width, h = t.height, reach = t.reach[1];
  const SmootherTables::Offset* offsets = t.offsets[1].data() + std::size_t(y) * w;
  const std::int16_t* grain = t.grain.data() + std::size_t(y) * w;
  const bool rowInside = y >= reach && y < h - reach;
  for (int x = x0; x < x1; ++x) {
    const Taps p = tapsOf(offsets, x, y, w, h, !rowInside || x < reach || x >= w - reach);
    const Rgb v = deband(fromPacked(work[p.c]), fromPacked(work[p.a]), fromPacked(work[p.b]),
                         fromPacked(work[p.e]), fromPacked(work[p.f]), 8);
    // The sum of four quarter steps is in 1/16 steps; grain is in 1/256 steps.
    const int g = grain[x];
    float* out = line + (x - x0) * 3;
    out[0] = float(clampTo(v.r * 16 + g, kOne));
    out[1] = float(clampTo(v.g * 16 + g, kOne));
    out[2] = float(clampTo(v.b * 16 + g, kOne));
  }
}

// BT.709, limited range, 10 bits: Y' 64..940, Cb and Cr 64..960 around 512.
constexpr float kKr = 0.2126f, kKg = 0.7152f, kKb = 0.0722f;
constexpr float kYScale = 876.0f / kOne;
constexpr float kCScale = 896.0f / kOne;

inline std::uint16_t roundSample(float v) {
  return std::uint16_t(std::clamp(int(v + 0.5f), 0, 1023));
}

}  // namespace

std::unique_ptr<FrameSmoother> FrameSmoother::make(int width, int height) {
  if (width < 2 || height < 2 || width % 2 || height % 2) return nullptr;
  try {
    return std::unique_ptr<FrameSmoother>(
        new FrameSmoother(SmootherTables::forSize(width, height)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

FrameSmoother::FrameSmoother(std::shared_ptr<const SmootherTables> tables)
    : tables_(std::move(tables)),
      work_(std::size_t(tables_->width) * std::size_t(tables_->height)) {}

void FrameSmoother::apply(const VideoFrame& source, VideoFrame& destination) {
  const SmootherTables& t = *tables_;
  const int w = t.width;
  const int h = t.height;
  if (source.format != PixelFormat::bgra || source.width != w || source.height != h) {
    throw std::invalid_argument("Glätter: Quellbild passt nicht");
  }
  if (destination.format != PixelFormat::yuv420p10 || destination.width != w ||
      destination.height != h) {
    destination = VideoFrame::make(PixelFormat::yuv420p10, w, h);
  }

  const int strips = (w + kStrip - 1) / kStrip;
  const std::uint8_t* src = source.bgra.data();
  std::uint32_t* work = work_.data();
  RowWorkers::shared().run(strips, 1, [&](int begin, int end) {
    for (int strip = begin; strip < end; ++strip) {
      const int x0 = strip * kStrip, x1 = std::min(w, x0 + kStrip);
      for (int y = 0; y < h; ++y) firstPassRow(t, y, x0, x1, src, work);
    }
  });

  // Pass 2 on the first pass's result, two rows at a time, then grain and the conversion of
  // each 2 × 2 block to Y'CbCr 4:2:0.
  std::uint16_t* yPlane = destination.y.data();
  std::uint16_t* cbPlane = destination.cb.data();
  std::uint16_t* crPlane = destination.cr.data();
  const int cw = destination.chromaWidth();
  RowWorkers::shared().run(strips, 1, [&](int begin, int end) {
    float rgb[2][kStrip * 3];
    for (int strip = begin; strip < end; ++strip) {
      const int x0 = strip * kStrip, x1 = std::min(w, x0 + kStrip);
      for (int top = 0; top < h; top += 2) {
        for (int row = 0; row < 2; ++row) {
          const int y = top + row;
          secondPassRow(t, y, x0, x1, work, rgb[row]);
          const float* line = rgb[row];
          std::uint16_t* out = yPlane + std::size_t(y) * w;
          for (int x = x0; x < x1; ++x) {
            const float* p = line + (x - x0) * 3;
            out[x] = roundSample(64.0f + (kKr * p[0] + kKg * p[1] + kKb * p[2]) * kYScale);
          }
        }
        std::uint16_t* cbRow = cbPlane + std::size_t(top / 2) * cw;
        std::uint16_t* crRow = crPlane + std::size_t(top / 2) * cw;
        for (int cx = x0 / 2; cx < (x1 + 1) / 2; ++cx) {
          const int k = (cx * 2 - x0) * 3;
          const float* a = rgb[0];
          const float* b = rgb[1];
          const float r = (a[k] + a[k + 3] + b[k] + b[k + 3]) * 0.25f;
          const float g = (a[k + 1] + a[k + 4] + b[k + 1] + b[k + 4]) * 0.25f;
          const float bl = (a[k + 2] + a[k + 5] + b[k + 2] + b[k + 5]) * 0.25f;
          const float luma = kKr * r + kKg * g + kKb * bl;
          cbRow[cx] = roundSample(512.0f + (bl - luma) / (2.0f * (1.0f - kKb)) * kCScale);
          crRow[cx] = roundSample(512.0f + (r - luma) / (2.0f * (1.0f - kKr)) * kCScale);
        }
      }
    }
  });
}

}  // namespace pagevideo
