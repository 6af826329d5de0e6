#include "pagevideo/render/SmootherKernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <immintrin.h>

namespace pagevideo::kernels {
namespace {

struct Rgb {
  int r, g, b;
};

inline Rgb fromBgra(std::uint32_t v) {
  return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}
inline Rgb fromPacked(std::uint32_t v) {
  return {int(v & 1023), int((v >> 10) & 1023), int((v >> 20) & 1023)};
}
inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }
inline int maxDiff(const Rgb& a, const Rgb& c) {
  return std::max(std::max(absDiff(a.r, c.r), absDiff(a.g, c.g)), absDiff(a.b, c.b));
}
inline int clampTo(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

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

void firstPassPixel(const SmootherTables& t, int x, int y, const std::uint8_t* src,
                    std::uint32_t* work) {
  const int w = t.width, h = t.height;
  const auto& o = offsetOf(t, 0, x, y);
  const Taps p = tapsOf(o, x, y, w, h, needsClamp(x, y, w, h, t.reach[0]));
  const Rgb v = deband(loadBgra(src, p.c), loadBgra(src, p.a), loadBgra(src, p.b),
                       loadBgra(src, p.e), loadBgra(src, p.f), 2);
  work[p.c] = std::uint32_t(v.r) | (std::uint32_t(v.g) << 10) | (std::uint32_t(v.b) << 20);
}

void secondPassPixel(const SmootherTables& t, int x, int y, int x0, const std::uint32_t* work,
                     std::int32_t* r, std::int32_t* g, std::int32_t* b) {
  const int w = t.width, h = t.height;
  const auto& o = offsetOf(t, 1, x, y);
  const Taps p = tapsOf(o, x, y, w, h, needsClamp(x, y, w, h, t.reach[1]));
  const Rgb v = deband(fromPacked(work[p.c]), fromPacked(work[p.a]), fromPacked(work[p.b]),
                       fromPacked(work[p.e]), fromPacked(work[p.f]), 8);
  // The sum of four quarter steps is in 1/16 steps; grain is in 1/256 steps.
  const int grain = grainOf(pixelHash(x, y, kGrainSeed));
  r[x - x0] = clampTo(v.r * 16 + grain, kOne);
  g[x - x0] = clampTo(v.g * 16 + grain, kOne);
  b[x - x0] = clampTo(v.b * 16 + grain, kOne);
}

// ---- AVX2: blocks of eight pixels from a multiple of eight; near the frame's edges each lane
// is clamped on its own.

#define VISTARO_AVX2 __attribute__((target("avx2")))

// Eight values at the given indices. Plain loads: the processor's gather instruction is far
// slower than eight loads on some processors, and no faster on the others.
VISTARO_AVX2 inline __m256i loadAt(const std::uint32_t* base, const std::int32_t* i) {
  return _mm256_setr_epi32(int(base[i[0]]), int(base[i[1]]), int(base[i[2]]), int(base[i[3]]),
                           int(base[i[4]]), int(base[i[5]]), int(base[i[6]]), int(base[i[7]]));
}

// pixelHash of pixels x .. x + 7 of row y.
VISTARO_AVX2 inline __m256i hashAvx2(int x, int y, std::uint32_t seed) {
  __m256i v = _mm256_add_epi32(_mm256_set1_epi32(int((std::uint32_t(y) << 13) + std::uint32_t(x))),
                               _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  v = _mm256_xor_si256(v, _mm256_set1_epi32(int(seed * 0x9e3779b9u)));
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
  v = _mm256_mullo_epi32(v, _mm256_set1_epi32(int(0x7feb352du)));
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 15));
  v = _mm256_mullo_epi32(v, _mm256_set1_epi32(int(0x846ca68bu)));
  return _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
}

static_assert(kOffsetRun == 4, "the vector kernels load runs of four");

// The four samples of pixels x .. x + 7 of row y (x a multiple of 8) in pass `pass`. Inside
// the frame each run of four loads at once; near its edges every pixel is clamped.
struct Samples {
  __m256i a, b, e, f;
};

VISTARO_AVX2 inline __m256i loadRuns(const std::uint32_t* p, std::ptrdiff_t first,
                                     std::ptrdiff_t second) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 + second)), 1);
}

// Where a run of four pixels inside the frame samples, relative to it: a at +(dx, dy), e at
// +(dy, -dx); b and f opposite.
struct RunTaps {
  std::int32_t a, e;
};

VISTARO_AVX2 __attribute__((always_inline)) inline Samples samplesAvx2(const SmootherTables& t,
                                                                       int pass, int x, int y,
                                                                       const RunTaps* inside,
                                                                       const std::uint32_t* image);

// The sample indices of pixels x .. x + 7 of row y, for the four taps: beyond the frame the
// edge repeats, as in tapsOf.
struct alignas(32) TapIndices {
  std::int32_t at[4][8];
};

VISTARO_AVX2 inline __m256i clampAvx2(__m256i v, __m256i hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), hi);
}

VISTARO_AVX2 inline __m256i clampedIndex(__m256i px, __m256i py, __m256i w, __m256i xHi,
                                         __m256i yHi) {
  return _mm256_add_epi32(_mm256_mullo_epi32(clampAvx2(py, yHi), w), clampAvx2(px, xHi));
}

VISTARO_AVX2 inline void tapsAvx2(__m256i o, int x, int y, int w, int h, bool inside,
                                  TapIndices& taps) {
  const __m256i dx = _mm256_srai_epi32(_mm256_slli_epi32(o, 16), 16);
  const __m256i dy = _mm256_srai_epi32(o, 16);
  const __m256i wv = _mm256_set1_epi32(w);
  __m256i ia, ib, ie, iff;
  if (inside) {
    const __m256i base =
        _mm256_add_epi32(_mm256_set1_epi32(y * w + x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i dyw = _mm256_mullo_epi32(dy, wv);
    const __m256i dxw = _mm256_mullo_epi32(dx, wv);
    ia = _mm256_add_epi32(base, _mm256_add_epi32(dyw, dx));
    ib = _mm256_sub_epi32(base, _mm256_add_epi32(dyw, dx));
    ie = _mm256_add_epi32(base, _mm256_sub_epi32(dy, dxw));
    iff = _mm256_add_epi32(base, _mm256_sub_epi32(dxw, dy));
  } else {
    const __m256i xs =
        _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i ys = _mm256_set1_epi32(y);
    const __m256i xHi = _mm256_set1_epi32(w - 1), yHi = _mm256_set1_epi32(h - 1);
    ia = clampedIndex(_mm256_add_epi32(xs, dx), _mm256_add_epi32(ys, dy), wv, xHi, yHi);
    ib = clampedIndex(_mm256_sub_epi32(xs, dx), _mm256_sub_epi32(ys, dy), wv, xHi, yHi);
    ie = clampedIndex(_mm256_add_epi32(xs, dy), _mm256_sub_epi32(ys, dx), wv, xHi, yHi);
    iff = clampedIndex(_mm256_sub_epi32(xs, dy), _mm256_add_epi32(ys, dx), wv, xHi, yHi);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(taps.at[0]), ia);
  _mm256_store_si256(reinterpret_cast<__m256i*>(taps.at[1]), ib);
  _mm256_store_si256(reinterpret_cast<__m256i*>(taps.at[2]), ie);
  _mm256_store_si256(reinterpret_cast<__m256i*>(taps.at[3]), iff);
}

VISTARO_AVX2 __attribute__((always_inline)) inline Samples samplesAvx2(const SmootherTables& t,
                                                                       int pass, int x, int y,
                                                                       const RunTaps* inside,
                                                                       const std::uint32_t* image) {
  const int w = t.width;
  if (inside) {
    const std::uint32_t* p = image + std::size_t(y) * w + x;
    const RunTaps& r0 = inside[0];
    const RunTaps& r1 = inside[1];
    return {loadRuns(p, r0.a, r1.a), loadRuns(p, -r0.a, -r1.a), loadRuns(p, r0.e, r1.e),
            loadRuns(p, -r0.e, -r1.e)};
  }
  const SmootherTables::Offset& o0 = offsetOf(t, pass, x, y);
  const SmootherTables::Offset& o1 = offsetOf(t, pass, x + kOffsetRun, y);
  std::uint32_t packed[2];
  std::memcpy(&packed[0], &o0, 4);
  std::memcpy(&packed[1], &o1, 4);
  const __m256i o =
      _mm256_setr_epi32(int(packed[0]), int(packed[0]), int(packed[0]), int(packed[0]),
                        int(packed[1]), int(packed[1]), int(packed[1]), int(packed[1]));
  TapIndices taps;
  tapsAvx2(o, x, y, w, t.height, false, taps);
  return {loadAt(image, taps.at[0]), loadAt(image, taps.at[1]), loadAt(image, taps.at[2]),
          loadAt(image, taps.at[3])};
}

VISTARO_AVX2 inline __m256i absDiffU8(__m256i a, __m256i c) {
  return _mm256_or_si256(_mm256_subs_epu8(a, c), _mm256_subs_epu8(c, a));
}

// BGRA to packed quarter-step fields: R | G << 10 | B << 20 (sums of four stay in 10 bits).
VISTARO_AVX2 inline __m256i packBgra(__m256i v) {
  const __m256i r = _mm256_and_si256(_mm256_srli_epi32(v, 16), _mm256_set1_epi32(0xff));
  const __m256i g = _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xff00)), 2);
  const __m256i b = _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xff)), 20);
  return _mm256_or_si256(r, _mm256_or_si256(g, b));
}

// grainOf of eight hashes.
VISTARO_AVX2 inline __m256i grainAvx2(__m256i hash) {
  const __m256i byte = _mm256_set1_epi32(255);
  return _mm256_sub_epi32(_mm256_add_epi32(_mm256_and_si256(hash, byte),
                                           _mm256_and_si256(_mm256_srli_epi32(hash, 8), byte)),
                          byte);
}

// The blocks of eight of row y that pass `pass` samples only inside the frame: from lo to hi
// (multiples of eight apart), within [x0, x1) where x0 is a multiple of eight; empty near the
// top and the bottom.
struct Span {
  int lo, hi;
};

inline Span insideSpan(const SmootherTables& t, int pass, int y, int x0, int x1) {
  const int reach = t.reach[pass];
  if (y < reach || y >= t.height - reach) return {x0, x0};
  const int lo = std::max(x0, (reach + 7) / 8 * 8);
  const int end = std::min(x1, t.width - reach);
  return {lo, end > lo ? lo + (end - lo) / 8 * 8 : lo};
}

// The taps of the runs of the blocks in [lo, hi) of row y that are not flat (others get none),
// into `plan` indexed by (run - x0) / kOffsetRun, and asks for their samples ahead: the
// samples land anywhere around the row, so the processor cannot foresee them. The hashes of
// eight runs at a time are computed together.
VISTARO_AVX2 void planRow(const SmootherTables& t, int pass, const std::uint32_t* flatRow, int y,
                          int x0, Span span, const std::uint32_t* image, RunTaps* plan) {
  const auto& deltas = t.deltas[pass];
  // Runs and tiles counted from x0 and 0 upwards: unsigned, so the divisions are shifts.
  const auto planRun = [&](unsigned run, const SmootherTables::Delta& d) {
    plan[(run - unsigned(x0)) / kOffsetRun] = {d.a, d.e};
    const std::uint32_t* p = image + std::size_t(y) * std::size_t(t.width) + run;
    _mm_prefetch(reinterpret_cast<const char*>(p + d.a), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p - d.a), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + d.e), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p - d.e), _MM_HINT_T0);
  };
  const auto flatAt = [&](unsigned x) {
    return flatRow && flatRow[x / FlatTiles::kSide] != FlatTiles::kMixed;
  };
  unsigned x = unsigned(span.lo);
  const unsigned hi = unsigned(span.hi);
  for (; x + 32 <= hi; x += 32) {
    alignas(32) std::uint32_t index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                       _mm256_srli_epi32(hashAvx2(int(x / kOffsetRun), y, kPassSeeds[pass]),
                                         32 - SmootherTables::kHashBits));
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned block = x + k * 8;
      if (flatAt(block)) continue;
      planRun(block, deltas[index[2 * k]]);
      planRun(block + kOffsetRun, deltas[index[2 * k + 1]]);
    }
  }
  for (; x < hi; x += 8) {
    if (flatAt(x)) continue;
    for (const unsigned run : {x, x + kOffsetRun}) {
      planRun(
          run,
          deltas[std::size_t(offsetIndex(pixelHash(int(run / kOffsetRun), y, kPassSeeds[pass])))]);
    }
  }
}

VISTARO_AVX2 void firstPassBlock(const SmootherTables& t, int x, int y, const RunTaps* inside,
                                 const std::uint8_t* src, std::uint32_t* work) {
  const int w = t.width;
  const auto [a, b, e, f] =
      samplesAvx2(t, 0, x, y, inside, reinterpret_cast<const std::uint32_t*>(src));
  const __m256i c =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + (std::size_t(y) * w + x) * 4));
  __m256i m = _mm256_max_epu8(_mm256_max_epu8(absDiffU8(a, c), absDiffU8(b, c)),
                              _mm256_max_epu8(absDiffU8(e, c), absDiffU8(f, c)));
  m = _mm256_and_si256(m, _mm256_set1_epi32(0x00ffffff));  // the fourth byte is not a colour
  // A difference of 2 or more in any channel keeps the pixel.
  const __m256i sharp = _mm256_subs_epu8(m, _mm256_set1_epi8(1));
  const __m256i smooth = _mm256_cmpeq_epi32(sharp, _mm256_setzero_si256());
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(packBgra(a), packBgra(b)),
                                       _mm256_add_epi32(packBgra(e), packBgra(f)));
  const __m256i keep = _mm256_slli_epi32(packBgra(c), 2);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + std::size_t(y) * w + x),
                      _mm256_blendv_epi8(keep, sum, smooth));
}

// A packed value's R and G as the low and high 16 bits of its lane.
VISTARO_AVX2 inline __m256i fieldsRG(__m256i v) {
  return _mm256_and_si256(_mm256_blend_epi16(v, _mm256_slli_epi32(v, 6), 0xaa),
                          _mm256_set1_epi32(0x03ff03ff));
}

VISTARO_AVX2 void secondPassBlock(const SmootherTables& t, int x, int y, int x0,
                                  const RunTaps* inside, const std::uint32_t* work, std::int32_t* r,
                                  std::int32_t* g, std::int32_t* b) {
  const int w = t.width;
  const std::size_t i = std::size_t(y) * w + x;
  const auto [va, vb, ve, vf] = samplesAvx2(t, 1, x, y, inside, work);
  const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(work + i));
  // R and G in the two 16-bit halves of each lane, B alone: the differences and the sums of
  // four fields all fit in 16 bits.
  const __m256i cRG = fieldsRG(vc), cB = _mm256_srli_epi32(vc, 20);
  __m256i m = _mm256_setzero_si256();
  __m256i sumRG = _mm256_setzero_si256(), sumB = _mm256_setzero_si256();
  for (const __m256i& v : {va, vb, ve, vf}) {
    const __m256i rg = fieldsRG(v), b16 = _mm256_srli_epi32(v, 20);
    m = _mm256_max_epi16(m, _mm256_abs_epi16(_mm256_sub_epi16(rg, cRG)));
    m = _mm256_max_epi16(m, _mm256_abs_epi16(_mm256_sub_epi16(b16, cB)));
    sumRG = _mm256_add_epi16(sumRG, rg);
    sumB = _mm256_add_epi32(sumB, b16);
  }
  // Smooth where every channel differs by less than 8 quarter steps (both halves of a lane).
  const __m256i below = _mm256_cmpgt_epi16(_mm256_set1_epi16(8), m);
  const __m256i smooth = _mm256_cmpeq_epi32(below, _mm256_set1_epi32(-1));
  const __m256i vRG = _mm256_blendv_epi8(_mm256_slli_epi16(cRG, 2), sumRG, smooth);
  const __m256i vB = _mm256_blendv_epi8(_mm256_slli_epi32(cB, 2), sumB, smooth);
  const __m256i sums[3] = {_mm256_and_si256(vRG, _mm256_set1_epi32(0xffff)),
                           _mm256_srli_epi32(vRG, 16), vB};
  const __m256i grain = grainAvx2(hashAvx2(x, y, kGrainSeed));
  std::int32_t* out[3] = {r + (x - x0), g + (x - x0), b + (x - x0)};
  for (int k = 0; k < 3; ++k) {
    __m256i v = _mm256_add_epi32(_mm256_slli_epi32(sums[k], 4), grain);
    v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(kOne));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k]), v);
  }
}

// The second pass over eight pixels whose samples all hold c: c in 1/256 steps, plus grain.
VISTARO_AVX2 void flatBlock(const Rgb& c, int x, int y, int x0, std::int32_t* r, std::int32_t* g,
                            std::int32_t* b) {
  const __m256i grain = grainAvx2(hashAvx2(x, y, kGrainSeed));
  const int level[3] = {c.r, c.g, c.b};
  std::int32_t* out[3] = {r + (x - x0), g + (x - x0), b + (x - x0)};
  for (int k = 0; k < 3; ++k) {
    __m256i v = _mm256_add_epi32(_mm256_set1_epi32(level[k] * 256), grain);
    v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(kOne));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k]), v);
  }
}

VISTARO_AVX2 void firstPassRowAvx2(const SmootherTables& t, const FlatTiles* flat, int y, int x0,
                                   int x1, const std::uint8_t* src, std::uint32_t* work) {
  const int w = t.width;
  const std::uint32_t* flatRow = flat ? flat->row(0, y) : nullptr;
  int x = x0;
  for (; x < x1 && x % 8; ++x) firstPassPixel(t, x, y, src, work);
  const int blocksEnd = x + (x1 - x) / 8 * 8;
  const Span span = insideSpan(t, 0, y, x, blocksEnd);
  RunTaps plan[kStrip / kOffsetRun];
  planRow(t, 0, flatRow, y, x, span, reinterpret_cast<const std::uint32_t*>(src), plan);
  const int first = x;
  for (; x < blocksEnd; x += 8) {
    if (const std::uint32_t c =
            flatRow ? flatRow[unsigned(x) / FlatTiles::kSide] : FlatTiles::kMixed;
        c != FlatTiles::kMixed) {
      const Rgb v = fromBgra(c);
      const int packed = (v.r | (v.g << 10) | (v.b << 20)) << 2;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + std::size_t(y) * w + x),
                          _mm256_set1_epi32(packed));
      continue;
    }
    const bool inside = x >= span.lo && x < span.hi;
    firstPassBlock(t, x, y, inside ? plan + unsigned(x - first) / kOffsetRun : nullptr, src, work);
  }
  for (; x < x1; ++x) firstPassPixel(t, x, y, src, work);
}

VISTARO_AVX2 void secondPassRowAvx2(const SmootherTables& t, const FlatTiles* flat, int y, int x0,
                                    int x1, const std::uint32_t* work, std::int32_t* r,
                                    std::int32_t* g, std::int32_t* b) {
  const std::uint32_t* flatRow = flat ? flat->row(1, y) : nullptr;
  int x = x0;
  for (; x < x1 && x % 8; ++x) secondPassPixel(t, x, y, x0, work, r, g, b);
  const int blocksEnd = x + (x1 - x) / 8 * 8;
  const Span span = insideSpan(t, 1, y, x, blocksEnd);
  RunTaps plan[kStrip / kOffsetRun];
  planRow(t, 1, flatRow, y, x, span, work, plan);
  const int first = x;
  for (; x < blocksEnd; x += 8) {
    if (const std::uint32_t c =
            flatRow ? flatRow[unsigned(x) / FlatTiles::kSide] : FlatTiles::kMixed;
        c != FlatTiles::kMixed) {
      flatBlock(fromBgra(c), x, y, x0, r, g, b);
      continue;
    }
    const bool inside = x >= span.lo && x < span.hi;
    secondPassBlock(t, x, y, x0, inside ? plan + unsigned(x - first) / kOffsetRun : nullptr, work,
                    r, g, b);
  }
  for (; x < x1; ++x) secondPassPixel(t, x, y, x0, work, r, g, b);
}

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

std::atomic<bool> vectorOn{true};

bool useAvx2() { return vectorOn.load(std::memory_order_relaxed) && cpuHasAvx2(); }

// BT.709 limited range in 10 bits, fixed point with 20 fraction bits. Luma: Kr, Kg, Kb times
// 876 / 65280 (their sum is exactly 876 / 65280 × 2^20 rounded, so white gives 940). Chroma
// from the sums of 2 × 2 pixels: the coefficients times 896 / 65280 / 4, each row summing to
// zero so greys stay neutral.
constexpr int kYr = 2991, kYg = 10064, kYb = 1016;
constexpr int kCbR = -412, kCbG = -1387, kCbB = 1799;
constexpr int kCrR = 1799, kCrG = -1634, kCrB = -165;
constexpr int kHalf = 1 << 19;

inline std::uint16_t sample10(int fixed) { return std::uint16_t(std::clamp(fixed >> 20, 0, 1023)); }

// sample10 of eight values, stored as eight 16-bit samples.
VISTARO_AVX2 inline void storeSamples10(__m256i fixed, std::uint16_t* out) {
  __m256i v = _mm256_srai_epi32(fixed, 20);
  v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(1023));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

VISTARO_AVX2 inline __m256i load8(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VISTARO_AVX2 inline __m256i weigh(int base, int kr, int kg, int kb, __m256i r, __m256i g,
                                  __m256i b) {
  const __m256i sum =
      _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(kr)),
                       _mm256_add_epi32(_mm256_mullo_epi32(g, _mm256_set1_epi32(kg)),
                                        _mm256_mullo_epi32(b, _mm256_set1_epi32(kb))));
  return _mm256_add_epi32(sum, _mm256_set1_epi32(base));
}

// lumaRow for whole groups of eight; returns how many pixels it did.
VISTARO_AVX2 int lumaAvx2(const std::int32_t* r, const std::int32_t* g, const std::int32_t* b,
                          int n, std::uint16_t* y) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    storeSamples10(
        weigh((64 << 20) + kHalf, kYr, kYg, kYb, load8(r + i), load8(g + i), load8(b + i)), y + i);
  }
  return i;
}

// The sums of the 2 × 2 blocks of 16 columns of two rows, in order.
VISTARO_AVX2 inline __m256i blockSums(const std::int32_t* top, const std::int32_t* bottom) {
  const __m256i left = _mm256_add_epi32(load8(top), load8(bottom));
  const __m256i right = _mm256_add_epi32(load8(top + 8), load8(bottom + 8));
  return _mm256_permute4x64_epi64(_mm256_hadd_epi32(left, right), 0xd8);
}

// chromaRow for whole groups of eight blocks; returns how many blocks it did.
VISTARO_AVX2 int chromaAvx2(const std::int32_t* const top[3], const std::int32_t* const bottom[3],
                            int n, std::uint16_t* cb, std::uint16_t* cr) {
  int i = 0;
  for (; i + 8 <= n / 2; i += 8) {
    const int k = i * 2;
    const __m256i r = blockSums(top[0] + k, bottom[0] + k);
    const __m256i g = blockSums(top[1] + k, bottom[1] + k);
    const __m256i b = blockSums(top[2] + k, bottom[2] + k);
    storeSamples10(weigh((512 << 20) + kHalf, kCbR, kCbG, kCbB, r, g, b), cb + i);
    storeSamples10(weigh((512 << 20) + kHalf, kCrR, kCrG, kCrB, r, g, b), cr + i);
  }
  return i;
}

}  // namespace

void firstPassRow(const SmootherTables& t, const FlatTiles* flat, int y, int x0, int x1,
                  const std::uint8_t* src, std::uint32_t* work) {
  if (useAvx2()) return firstPassRowAvx2(t, flat, y, x0, x1, src, work);
  for (int x = x0; x < x1; ++x) firstPassPixel(t, x, y, src, work);
}

void secondPassRow(const SmootherTables& t, const FlatTiles* flat, int y, int x0, int x1,
                   const std::uint32_t* work, std::int32_t* r, std::int32_t* g, std::int32_t* b) {
  if (useAvx2()) return secondPassRowAvx2(t, flat, y, x0, x1, work, r, g, b);
  for (int x = x0; x < x1; ++x) secondPassPixel(t, x, y, x0, work, r, g, b);
}

void lumaRow(const std::int32_t* r, const std::int32_t* g, const std::int32_t* b, int n,
             std::uint16_t* y) {
  int i = 0;
  if (useAvx2()) i = lumaAvx2(r, g, b, n, y);
  for (; i < n; ++i) {
    y[i] = sample10((64 << 20) + kHalf + kYr * r[i] + kYg * g[i] + kYb * b[i]);
  }
}

void chromaRow(const std::int32_t* const top[3], const std::int32_t* const bottom[3], int n,
               std::uint16_t* cb, std::uint16_t* cr) {
  int i = 0;
  if (useAvx2()) i = chromaAvx2(top, bottom, n, cb, cr);
  for (; i < n / 2; ++i) {
    const int k = i * 2;
    const int r = top[0][k] + top[0][k + 1] + bottom[0][k] + bottom[0][k + 1];
    const int g = top[1][k] + top[1][k + 1] + bottom[1][k] + bottom[1][k + 1];
    const int b = top[2][k] + top[2][k + 1] + bottom[2][k] + bottom[2][k + 1];
    cb[i] = sample10((512 << 20) + kHalf + kCbR * r + kCbG * g + kCbB * b);
    cr[i] = sample10((512 << 20) + kHalf + kCrR * r + kCrG * g + kCrB * b);
  }
}

void setVectorKernels(bool on) { vectorOn.store(on); }
bool vectorKernelsAvailable() { return cpuHasAvx2(); }
bool vectorKernelsOn() { return useAvx2(); }

}  // namespace pagevideo::kernels
