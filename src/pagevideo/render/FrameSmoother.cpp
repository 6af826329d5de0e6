#include "pagevideo/render/FrameSmoother.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "pagevideo/render/RowWorkers.h"

namespace pagevideo {
namespace {

using platform::media::PixelFormat;
using platform::media::VideoFrame;

// Fixed point of the passes: 1.0 = 255 × 256, so an 8-bit value v is v × 256 exactly and the
// threshold 2/255 is 512.
constexpr int kOne = 65280;
constexpr int kThreshold = 512;

struct Rgb {
  int r, g, b;
};

inline Rgb fromBgra(const std::uint8_t* p) { return {p[2], p[1], p[0]}; }
inline Rgb fromWork(std::uint64_t v) {
  return {int(v & 0xffff), int((v >> 16) & 0xffff), int((v >> 32) & 0xffff)};
}
inline std::uint64_t toWork(int r, int g, int b) {
  return std::uint64_t(r) | (std::uint64_t(g) << 16) | (std::uint64_t(b) << 32);
}
inline int maxDiff(const Rgb& a, const Rgb& c) {
  return std::max({std::abs(a.r - c.r), std::abs(a.g - c.g), std::abs(a.b - c.b)});
}
inline int clampTo(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// One deband pass over the rows [begin, end). `Sample(x, y)` reads a pixel as Rgb in the
// pass's own unit; `threshold` is 2/255 in that unit; `write(i, r, g, b)` receives the mean's
// sum of four (a plain copy of the centre is written as four times its value).
template <class Sample, class Write>
void debandRows(const SmootherTables& t, int pass, int begin, int end, int threshold, Sample sample,
                Write write) {
  const int w = t.width;
  const int h = t.height;
  const int reach = t.reach[pass];
  const SmootherTables::Offset* offsets = t.offsets[pass].data();
  for (int y = begin; y < end; ++y) {
    const bool rowInside = y >= reach && y < h - reach;
    for (int x = 0; x < w; ++x) {
      const std::size_t i = std::size_t(y) * w + x;
      const int dx = offsets[i].dx;
      const int dy = offsets[i].dy;
      // Samples at ±o and at ±p, p being o turned by 90°; beyond the frame the edge repeats.
      int ax = x + dx, ay = y + dy, bx = x - dx, by = y - dy;
      int ex = x + dy, ey = y - dx, fx = x - dy, fy = y + dx;
      if (!rowInside || x < reach || x >= w - reach) {
        ax = clampTo(ax, w - 1), ay = clampTo(ay, h - 1), bx = clampTo(bx, w - 1);
        by = clampTo(by, h - 1), ex = clampTo(ex, w - 1), ey = clampTo(ey, h - 1);
        fx = clampTo(fx, w - 1), fy = clampTo(fy, h - 1);
      }
      const Rgb c = sample(x, y);
      const Rgb a = sample(ax, ay);
      const Rgb b = sample(bx, by);
      const Rgb e = sample(ex, ey);
      const Rgb f = sample(fx, fy);
      const int m =
          std::max(std::max(maxDiff(a, c), maxDiff(b, c)), std::max(maxDiff(e, c), maxDiff(f, c)));
      if (m < threshold) {
        write(i, a.r + b.r + e.r + f.r, a.g + b.g + e.g + f.g, a.b + b.b + e.b + f.b);
      } else {
        write(i, c.r * 4, c.g * 4, c.b * 4);
      }
    }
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

  // Pass 1 on the 8-bit source; the mean of four 8-bit values in 1/256 steps is sum × 64.
  const std::uint8_t* src = source.bgra.data();
  std::uint64_t* work = work_.data();
  RowWorkers::shared().run(h, 8, [&](int begin, int end) {
    debandRows(
        t, 0, begin, end, 2,
        [&](int x, int y) { return fromBgra(src + (std::size_t(y) * w + x) * 4); },
        [&](std::size_t i, int r, int g, int b) { work[i] = toWork(r * 64, g * 64, b * 64); });
  });

  // Pass 2 on the first pass's result, two rows at a time, then grain and the conversion of
  // each 2 × 2 block to Y'CbCr 4:2:0.
  std::uint16_t* yPlane = destination.y.data();
  std::uint16_t* cbPlane = destination.cb.data();
  std::uint16_t* crPlane = destination.cr.data();
  const int cw = destination.chromaWidth();
  RowWorkers::shared().run(h / 2, 4, [&](int begin, int end) {
    std::vector<int> rgb(std::size_t(w) * 2 * 3);
    for (int pair = begin; pair < end; ++pair) {
      const int top = pair * 2;
      debandRows(
          t, 1, top, top + 2, kThreshold,
          [&](int x, int y) { return fromWork(work[std::size_t(y) * w + x]); },
          [&](std::size_t i, int r, int g, int b) {
            const std::size_t local = (i - std::size_t(top) * w) * 3;
            const int grain = t.grain[i];
            rgb[local] = clampTo(((r + 2) >> 2) + grain, kOne);
            rgb[local + 1] = clampTo(((g + 2) >> 2) + grain, kOne);
            rgb[local + 2] = clampTo(((b + 2) >> 2) + grain, kOne);
          });
      for (int row = 0; row < 2; ++row) {
        const int* line = rgb.data() + std::size_t(row) * w * 3;
        std::uint16_t* out = yPlane + std::size_t(top + row) * w;
        for (int x = 0; x < w; ++x) {
          const float luma = kKr * line[x * 3] + kKg * line[x * 3 + 1] + kKb * line[x * 3 + 2];
          out[x] = roundSample(64.0f + luma * kYScale);
        }
      }
      std::uint16_t* cbRow = cbPlane + std::size_t(pair) * cw;
      std::uint16_t* crRow = crPlane + std::size_t(pair) * cw;
      const int* a = rgb.data();
      const int* b = rgb.data() + std::size_t(w) * 3;
      for (int cx = 0; cx < cw; ++cx) {
        const int k = cx * 6;
        const float r = (a[k] + a[k + 3] + b[k] + b[k + 3]) * 0.25f;
        const float g = (a[k + 1] + a[k + 4] + b[k + 1] + b[k + 4]) * 0.25f;
        const float bl = (a[k + 2] + a[k + 5] + b[k + 2] + b[k + 5]) * 0.25f;
        const float luma = kKr * r + kKg * g + kKb * bl;
        cbRow[cx] = roundSample(512.0f + (bl - luma) / (2.0f * (1.0f - kKb)) * kCScale);
        crRow[cx] = roundSample(512.0f + (r - luma) / (2.0f * (1.0f - kKr)) * kCScale);
      }
    }
  });
}

}  // namespace pagevideo
