#include "pagevideo/render/SmootherKernelsAvx2.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "pagevideo/render/SmootherKernels.h"
#include "pagevideo/render/SmootherPixels.h"

// Blocks of eight pixels from a multiple of eight. Within the frame's columns each run of four
// pixels loads its samples at once, at indices planned for the whole row ahead (rows clamped
// near the top and the bottom); near the left and right edges each lane is clamped on its
// own. Every step is integer arithmetic equal to the plain kernels' (SmootherPixels.h).

namespace pagevideo::kernels::avx2 {
namespace {

using pixel::Rgb;

#define VISTARO_AVX2 __attribute__((target("avx2")))
#define VISTARO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

static_assert(kOffsetRun == 4, "the vector kernels load runs of four");

// Asks for the cache line at p to come into the cache. As an instruction of its own: the
// compiler drops a loop that does nothing but prefetch.
inline void prefetch(const void* p) {
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
}

// Stores of results no pass reads back soon (the first pass's whole frame, the output planes)
// go around the cache where aligned, so that their lines are not read in first.
VISTARO_AVX2_INLINE void store16(void* p, __m128i v) {
  if (reinterpret_cast<std::uintptr_t>(p) % 16 == 0) {
    _mm_stream_si128(static_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
  }
}

VISTARO_AVX2_INLINE void store8(void* p, __m128i v) {
  if (reinterpret_cast<std::uintptr_t>(p) % 8 == 0) {
    _mm_stream_si64(static_cast<long long*>(p), _mm_cvtsi128_si64(v));
  } else {
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
  }
}

VISTARO_AVX2_INLINE void store32(void* p, __m256i v) {
  char* c = static_cast<char*>(p);
  store16(c, _mm256_castsi256_si128(v));
  store16(c + 16, _mm256_extracti128_si256(v, 1));
}

// Two 16-bit values in one 32-bit lane: lo in the low half.
constexpr int pair16(int lo, int hi) {
  return int(std::uint32_t(std::uint16_t(lo)) | (std::uint32_t(std::uint16_t(hi)) << 16));
}

// pixelHash of x .. x + 7 in row y; iota holds 0 .. 7, mix1 and mix2 the two multipliers.
VISTARO_AVX2 inline __m256i hashAvx2(int x, int y, std::uint32_t seed, __m256i iota, __m256i mix1,
                                     __m256i mix2) {
  const std::uint32_t start = (std::uint32_t(y) << 13) + std::uint32_t(x);
  __m256i v = _mm256_xor_si256(_mm256_add_epi32(_mm256_set1_epi32(int(start)), iota),
                               _mm256_set1_epi32(int(seed * 0x9e3779b9u)));
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
  v = _mm256_mullo_epi32(v, mix1);
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 15));
  v = _mm256_mullo_epi32(v, mix2);
  return _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
}

VISTARO_AVX2 inline __m256i hashAvx2(int x, int y, std::uint32_t seed) {
  return hashAvx2(x, y, seed, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                  _mm256_set1_epi32(int(0x7feb352du)), _mm256_set1_epi32(int(0x846ca68bu)));
}

// The four samples of eight pixels.
struct Samples {
  __m256i a, b, e, f;
};

// The constant vectors of the block loops, made once per row and hidden from the compiler's
// constant folding: it would otherwise build each from a scalar register every time round a
// loop that has no vector registers to spare (three instructions each), where a value it
// reads from memory costs none.
struct Constants {
  // hashes
  __m256i iota, mix1, mix2;
  // first pass
  __m256i colourBits, evenBytes, greenByte;
  // second pass
  __m256i fieldsRB, fieldG, below8, low12, grainBytes, ones, v255, signBit, levelMax, max10;
  __m256i yRG, yB, cbRG, cbB, crRG, crB, lumaOffset, chromaBase, chromaOrder, ySum;

  VISTARO_AVX2_INLINE static Constants make() {
    using namespace pixel;
    Constants k = {
        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
        _mm256_set1_epi32(int(0x7feb352du)),
        _mm256_set1_epi32(int(0x846ca68bu)),
        _mm256_set1_epi32(0x00fefefe),
        _mm256_set1_epi32(0x00ff00ff),
        _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1,
                         5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1),
        _mm256_set1_epi32(0x3ff003ff),
        _mm256_set1_epi32(0x000ffc00),
        _mm256_set1_epi32(0x3f8fe3f8),
        _mm256_set1_epi32(0xfff),
        _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                         8, 9, 8, 9, 12, 13, 12, 13),
        _mm256_set1_epi8(1),
        _mm256_set1_epi16(255),
        _mm256_set1_epi16(-32768),
        _mm256_set1_epi16(kOne - 32768),
        _mm256_set1_epi32(1023),
        _mm256_set1_epi32(pair16(kYr, kYg)),
        _mm256_set1_epi32(pair16(kYb, 0)),
        _mm256_set1_epi32(pair16(kCbR, kCbG)),
        _mm256_set1_epi32(pair16(kCbB, 0)),
        _mm256_set1_epi32(pair16(kCrR, kCrG)),
        _mm256_set1_epi32(pair16(kCrB, 0)),
        // Levels are offset by 32768 (see `levels`): the luma base makes up for it, and the
        // chroma coefficients sum to zero.
        _mm256_set1_epi32(kLumaBase + 32768 * (kYr + kYg + kYb)),
        _mm256_set1_epi32(kChromaBase),
        _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7),
        _mm256_set1_epi32(pair16(kYr + kYg + kYb, 0)),
    };
    asm("" : "+m"(k));
    return k;
  }
};

// ---- Near the frame's edges.

// Eight values at the given indices.
VISTARO_AVX2 inline __m256i loadAt(const std::uint32_t* base, const std::int32_t* i) {
  return _mm256_setr_epi32(int(base[i[0]]), int(base[i[1]]), int(base[i[2]]), int(base[i[3]]),
                           int(base[i[4]]), int(base[i[5]]), int(base[i[6]]), int(base[i[7]]));
}

VISTARO_AVX2 inline __m256i clampAvx2(__m256i v, __m256i hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), hi);
}

VISTARO_AVX2 inline __m256i clampedIndex(__m256i px, __m256i py, __m256i w, __m256i xHi,
                                         __m256i yHi) {
  return _mm256_add_epi32(_mm256_mullo_epi32(clampAvx2(py, yHi), w), clampAvx2(px, xHi));
}

// The samples of pixels x .. x + 7 of row y in pass `pass`, each clamped to the frame as in
// pixel::tapsOf.
VISTARO_AVX2 Samples clampedSamples(const SmootherTables& t, int pass, int x, int y,
                                    const std::uint32_t* image) {
  const int w = t.width, h = t.height;
  const SmootherTables::Offset& o0 = pixel::offsetOf(t, pass, x, y);
  const SmootherTables::Offset& o1 = pixel::offsetOf(t, pass, x + kOffsetRun, y);
  std::uint32_t packed[2];
  std::memcpy(&packed[0], &o0, 4);
  std::memcpy(&packed[1], &o1, 4);
  const __m256i o =
      _mm256_setr_epi32(int(packed[0]), int(packed[0]), int(packed[0]), int(packed[0]),
                        int(packed[1]), int(packed[1]), int(packed[1]), int(packed[1]));
  const __m256i dx = _mm256_srai_epi32(_mm256_slli_epi32(o, 16), 16);
  const __m256i dy = _mm256_srai_epi32(o, 16);
  const __m256i wv = _mm256_set1_epi32(w);
  const __m256i xs =
      _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i ys = _mm256_set1_epi32(y);
  const __m256i xHi = _mm256_set1_epi32(w - 1), yHi = _mm256_set1_epi32(h - 1);
  alignas(32) std::int32_t at[4][8];
  const __m256i taps[4] = {
      clampedIndex(_mm256_add_epi32(xs, dx), _mm256_add_epi32(ys, dy), wv, xHi, yHi),
      clampedIndex(_mm256_sub_epi32(xs, dx), _mm256_sub_epi32(ys, dy), wv, xHi, yHi),
      clampedIndex(_mm256_add_epi32(xs, dy), _mm256_sub_epi32(ys, dx), wv, xHi, yHi),
      clampedIndex(_mm256_sub_epi32(xs, dy), _mm256_add_epi32(ys, dx), wv, xHi, yHi)};
  for (int k = 0; k < 4; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(at[k]), taps[k]);
  return {loadAt(image, at[0]), loadAt(image, at[1]), loadAt(image, at[2]), loadAt(image, at[3])};
}

// ---- Inside the frame: planned runs.

// The blocks of eight that pass `pass` samples only within the frame's columns: from lo to hi
// (multiples of eight apart), within [x0, x1) where x0 is a multiple of eight. Their runs
// sample whole runs of four; near the top and the bottom the rows are clamped per run.
struct Span {
  int lo, hi;
};

inline Span insideSpan(const SmootherTables& t, int pass, int x0, int x1) {
  const int reach = t.reach[pass];
  const int lo = std::min(x1, std::max(x0, (reach + 7) / 8 * 8));
  const int end = std::min(x1, t.width - reach);
  return {lo, end > lo ? lo + (end - lo) / 8 * 8 : lo};
}

// For each run of four pixels of a row from its first column: the image indices of the runs
// its four samples start at (+o, -o, +p, -p). Planned eight runs at a time, with room for a
// last group that reaches past the row's end.
struct alignas(32) RowPlan {
  static constexpr int kRuns = kStrip / kOffsetRun + 8;
  std::int32_t at[4][kRuns];
};

// The index of column px of row py, the row clamped to the frame.
VISTARO_AVX2 inline __m256i rowClamped(__m256i px, __m256i py, __m256i w, __m256i yHi) {
  return _mm256_add_epi32(_mm256_mullo_epi32(clampAvx2(py, yHi), w), px);
}

// Plans the runs of the span of row y (blocks from `first` on). The offsets (dx, dy) of
// eight runs come from the table in one gather. In rows the samples cannot leave: dx + dy × w
// and dy − dx × w as 16-bit multiply-adds; near the top and the bottom, each sample's row
// clamped.
VISTARO_AVX2 void planRow(const SmootherTables& t, int pass, int y, int first, Span span,
                          RowPlan& plan) {
  const int w = t.width, h = t.height;
  const int* offsets = reinterpret_cast<const int*>(t.offsets[pass].data());
  static_assert(sizeof(SmootherTables::Offset) == 4, "dx and dy as the halves of a lane");
  const bool inside = y >= t.reach[pass] && y < h - t.reach[pass];
  const __m256i toA = _mm256_set1_epi32(pair16(1, w));
  const __m256i toE = _mm256_set1_epi32(pair16(-w, 1));
  const __m256i wv = _mm256_set1_epi32(w), yHi = _mm256_set1_epi32(h - 1);
  const __m256i ys = _mm256_set1_epi32(y);
  const __m256i runs = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  for (int x = span.lo; x < span.hi; x += 8 * kOffsetRun) {
    const __m256i index = _mm256_srli_epi32(hashAvx2(x / kOffsetRun, y, kPassSeeds[pass]),
                                            32 - SmootherTables::kHashBits);
    const __m256i o = _mm256_i32gather_epi32(offsets, index, 4);
    const int k = (x - first) / kOffsetRun;
    __m256i at[4];
    if (inside) {
      const __m256i base = _mm256_add_epi32(_mm256_set1_epi32(y * w + x), runs);
      const __m256i a = _mm256_madd_epi16(o, toA), e = _mm256_madd_epi16(o, toE);
      at[0] = _mm256_add_epi32(base, a);
      at[1] = _mm256_sub_epi32(base, a);
      at[2] = _mm256_add_epi32(base, e);
      at[3] = _mm256_sub_epi32(base, e);
    } else {
      const __m256i dx = _mm256_srai_epi32(_mm256_slli_epi32(o, 16), 16);
      const __m256i dy = _mm256_srai_epi32(o, 16);
      const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), runs);
      at[0] = rowClamped(_mm256_add_epi32(xs, dx), _mm256_add_epi32(ys, dy), wv, yHi);
      at[1] = rowClamped(_mm256_sub_epi32(xs, dx), _mm256_sub_epi32(ys, dy), wv, yHi);
      at[2] = rowClamped(_mm256_add_epi32(xs, dy), _mm256_sub_epi32(ys, dx), wv, yHi);
      at[3] = rowClamped(_mm256_sub_epi32(xs, dy), _mm256_add_epi32(ys, dx), wv, yHi);
    }
    for (int tap = 0; tap < 4; ++tap) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.at[tap] + k), at[tap]);
    }
  }
}

VISTARO_AVX2 inline __m256i loadRuns(const std::uint32_t* image, std::int32_t first,
                                     std::int32_t second) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(image + first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + second)), 1);
}

// The samples of the block whose first run is run k of the plan.
VISTARO_AVX2 inline Samples plannedSamples(const RowPlan& plan, int k, const std::uint32_t* image) {
  return {loadRuns(image, plan.at[0][k], plan.at[0][k + 1]),
          loadRuns(image, plan.at[1][k], plan.at[1][k + 1]),
          loadRuns(image, plan.at[2][k], plan.at[2][k + 1]),
          loadRuns(image, plan.at[3][k], plan.at[3][k + 1])};
}

// ---- First pass: BGRA in, packed quarter steps out.

VISTARO_AVX2 inline __m256i absDiffU8(__m256i a, __m256i c) {
  return _mm256_or_si256(_mm256_subs_epu8(a, c), _mm256_subs_epu8(c, a));
}

VISTARO_AVX2 inline __m256i firstPassBlock(const Samples& s, __m256i c, const Constants& k) {
  // A difference of 2 or more in a colour channel sets a bit above the lowest of its byte in
  // the OR of all differences; the fourth byte is not a colour.
  const __m256i m = _mm256_or_si256(_mm256_or_si256(absDiffU8(s.a, c), absDiffU8(s.b, c)),
                                    _mm256_or_si256(absDiffU8(s.e, c), absDiffU8(s.f, c)));
  const __m256i smooth =
      _mm256_cmpeq_epi32(_mm256_and_si256(m, k.colourBits), _mm256_setzero_si256());
  // B and R summed in the two 16-bit halves of each lane, G on its own.
  const __m256i br = k.evenBytes, g = k.greenByte;
  const __m256i sumBR =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(s.a, br), _mm256_and_si256(s.b, br)),
                       _mm256_add_epi32(_mm256_and_si256(s.e, br), _mm256_and_si256(s.f, br)));
  const __m256i sumG =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_shuffle_epi8(s.a, g), _mm256_shuffle_epi8(s.b, g)),
                       _mm256_add_epi32(_mm256_shuffle_epi8(s.e, g), _mm256_shuffle_epi8(s.f, g)));
  const __m256i vBR =
      _mm256_blendv_epi8(_mm256_slli_epi32(_mm256_and_si256(c, br), 2), sumBR, smooth);
  const __m256i vG =
      _mm256_blendv_epi8(_mm256_slli_epi32(_mm256_shuffle_epi8(c, g), 2), sumG, smooth);
  // R | G << 10 | B << 20: B's shift pushes R out of the lane.
  return _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(vBR, 16), _mm256_slli_epi32(vG, 10)),
                         _mm256_slli_epi32(vBR, 20));
}

// ---- Second pass: packed quarter steps in, Y'CbCr out.

// The deband step on packed values: the sums of R and G (halves of a lane) and of B, in
// quarter steps of an 8-bit step.
struct Sums {
  __m256i rg, b;
};

VISTARO_AVX2 inline Sums secondPassSums(const Samples& s, __m256i c, const Constants& k) {
  // R and B masked out of the packed value sit in the two 16-bit halves of a lane (B four bits
  // up), G alone ten bits up: their differences and sums of four all fit where they are.
  const __m256i cRB = _mm256_and_si256(c, k.fieldsRB), cG = _mm256_and_si256(c, k.fieldG);
  __m256i m = _mm256_setzero_si256();
  __m256i sumRB = _mm256_setzero_si256(), sumG = _mm256_setzero_si256();
  for (const __m256i& v : {s.a, s.b, s.e, s.f}) {
    const __m256i rb = _mm256_and_si256(v, k.fieldsRB), g = _mm256_and_si256(v, k.fieldG);
    // |ΔR| in bits 0-9, |ΔG| in bits 10-19, |ΔB| in bits 20-29.
    m = _mm256_or_si256(m, _mm256_or_si256(_mm256_abs_epi16(_mm256_sub_epi16(rb, cRB)),
                                           _mm256_abs_epi32(_mm256_sub_epi32(g, cG))));
    sumRB = _mm256_add_epi32(sumRB, rb);
    sumG = _mm256_add_epi32(sumG, g);
  }
  // Smooth where every field differs by less than 8 quarter steps: then so does their OR.
  const __m256i smooth = _mm256_cmpeq_epi32(_mm256_and_si256(m, k.below8), _mm256_setzero_si256());
  const __m256i rb = _mm256_blendv_epi8(_mm256_slli_epi32(cRB, 2), sumRB, smooth);
  const __m256i g = _mm256_blendv_epi8(_mm256_slli_epi32(cG, 2), sumG, smooth);
  // R from bits 0-11, G from bits 10-21 up to the high half; B from bits 20-31.
  return {_mm256_or_si256(_mm256_and_si256(rb, k.low12), _mm256_slli_epi32(g, 6)),
          _mm256_srli_epi32(rb, 20)};
}

// The grain of eight pixels (pixel::grainOf) in both 16-bit halves of each lane: the sum of
// the hash's two low bytes less 255.
VISTARO_AVX2 inline __m256i grainPairs(__m256i hash, const Constants& k) {
  const __m256i twice = _mm256_shuffle_epi8(hash, k.grainBytes);
  return _mm256_sub_epi16(_mm256_maddubs_epi16(twice, k.ones), k.v255);
}

// A channel in 1/256 steps with grain, clipped to 0..kOne, less 32768 so that it is a signed
// 16-bit value: 16 × sum − 32768 fits, and the saturating addition clips at 0.
VISTARO_AVX2 inline __m256i levels(__m256i sums, __m256i grain, const Constants& k) {
  const __m256i v = _mm256_xor_si256(_mm256_slli_epi16(sums, 4), k.signBit);
  return _mm256_min_epi16(_mm256_adds_epi16(v, grain), k.levelMax);
}

// Eight 20-bit fixed-point values as 10-bit samples (pixel::sample10).
VISTARO_AVX2 inline __m256i samples10(__m256i fixed, const Constants& k) {
  return _mm256_min_epi32(_mm256_srai_epi32(fixed, 20), k.max10);
}

// One row's block of eight as Y'CbCr: stores its luma; returns its chroma sums before the 2 ×
// 2 blocks, Cb in `cb` and Cr in the result.
struct Chroma {
  __m256i cb, cr;
};

VISTARO_AVX2 inline Chroma toYCbCr(const Sums& v, __m256i grain, std::uint16_t* luma,
                                   const Constants& k) {
  const __m256i rg = levels(v.rg, grain, k), b = levels(v.b, grain, k);
  const __m256i y = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(rg, k.yRG), _mm256_madd_epi16(b, k.yB)), k.lumaOffset);
  const __m256i y10 = samples10(y, k);
  // Negative values would saturate to 0, as sample10 clamps; there are none.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(y10, y10), 0x08);
  store16(luma, _mm256_castsi256_si128(packed));
  return {_mm256_add_epi32(_mm256_madd_epi16(rg, k.cbRG), _mm256_madd_epi16(b, k.cbB)),
          _mm256_add_epi32(_mm256_madd_epi16(rg, k.crRG), _mm256_madd_epi16(b, k.crB))};
}

// The four 2 × 2 blocks of eight columns of two rows: Cb and Cr samples.
VISTARO_AVX2 inline void storeChroma(const Chroma& top, const Chroma& bottom, std::uint16_t* cb,
                                     std::uint16_t* cr, const Constants& k) {
  // [cb01 cb23 cr01 cr23 | cb45 cb67 cr45 cr67] → [cb01 cb23 cb45 cb67 | cr01 cr23 cr45 cr67]
  const __m256i sums =
      _mm256_hadd_epi32(_mm256_add_epi32(top.cb, bottom.cb), _mm256_add_epi32(top.cr, bottom.cr));
  const __m256i v = _mm256_permutevar8x32_epi32(samples10(_mm256_add_epi32(sums, k.chromaBase), k),
                                                k.chromaOrder);
  const __m256i packed = _mm256_packus_epi32(v, v);
  store8(cb, _mm256_castsi256_si128(packed));
  store8(cr, _mm256_extracti128_si256(packed, 1));
}

// What a row needs before its blocks run: its flat tiles, its span inside the frame and the
// plan of its runs there.
struct RowSetup {
  const std::uint32_t* flatRow;
  Span span;
  RowPlan plan;
};

// Blocks of eight pixels of [x0, x1) rounded inwards; x0 even.
struct Blocks {
  int first, end;
};

inline Blocks blocksOf(int x0, int x1) {
  const int first = std::min(x1, (x0 + 7) / 8 * 8);
  return {first, first + (x1 - first) / 8 * 8};
}

VISTARO_AVX2 void setUp(const SmootherTables& t, int pass, const FlatTiles* flat, int y,
                        Blocks blocks, RowSetup& row) {
  row.flatRow = flat ? flat->row(pass, y) : nullptr;
  row.span = insideSpan(t, pass, blocks.first, blocks.end);
  planRow(t, pass, y, blocks.first, row.span, row.plan);
}

// The rows a strip's samples reach come into the cache ahead of their first use:
// a sample lands anywhere within the pass's reach, which the processor cannot foresee, but
// the rows below enter that reach in order. Asked for this many rows ahead.
constexpr int kLead = 8;

struct RowStream {
  const std::uint32_t* image;
  int width, height, lo, hi;  // the columns the samples reach, lo a multiple of 16

  // Rows [from, to) within the frame.
  void rows(int from, int to) const {
    for (int y = std::max(0, from); y < std::min(height, to); ++y) {
      const std::uint32_t* row = image + std::size_t(y) * std::size_t(width);
      for (int x = lo; x < hi; x += 16) prefetch(row + x);
    }
  }
};

inline RowStream streamOf(const SmootherTables& t, int pass, const std::uint32_t* image, int x0,
                          int x1) {
  const int reach = t.reach[pass];
  return {image, t.width, t.height, std::max(0, x0 - reach) / 16 * 16,
          std::min(t.width, x1 + reach)};
}

// The first pass over the blocks [from, to) of row y: planned inside the frame's columns
// (`inside`), clamped per lane near its edges. Apart, so that the loop inside has no call.
template <bool inside>
VISTARO_AVX2_INLINE void firstPassBlocks(const SmootherTables& t, int y, int from, int to,
                                         int first, const RowSetup& row, const std::uint32_t* image,
                                         std::uint32_t* out, const Constants& k) {
  const std::uint32_t* centre = image + std::size_t(y) * std::size_t(t.width);
  // The result in flat tiles, kept while the colour stays.
  std::uint32_t flatColour = FlatTiles::kMixed;
  __m256i flatValue = _mm256_setzero_si256();
  for (int x = from; x < to; x += 8) {
    __m256i v;
    if (const std::uint32_t c =
            row.flatRow ? row.flatRow[unsigned(x) / FlatTiles::kSide] : FlatTiles::kMixed;
        c != FlatTiles::kMixed) {
      if (c != flatColour) {
        flatColour = c;
        flatValue = _mm256_set1_epi32(int(pixel::packed(pixel::fromBgra(c)) << 2));
      }
      v = flatValue;
    } else {
      const Samples s = inside ? plannedSamples(row.plan, (x - first) / kOffsetRun, image)
                               : clampedSamples(t, 0, x, y, image);
      v = firstPassBlock(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + x)), k);
    }
    store32(out + x, v);
  }
}

VISTARO_AVX2 void firstPassRow(const SmootherTables& t, int y, int x0, int x1, Blocks blocks,
                               const RowSetup& row, const std::uint8_t* src, std::uint32_t* work) {
  const std::uint32_t* image = reinterpret_cast<const std::uint32_t*>(src);
  std::uint32_t* out = work + std::size_t(y) * std::size_t(t.width);
  for (int x = x0; x < blocks.first; ++x) pixel::firstPass(t, x, y, src, work);
  const int first = blocks.first;
  const Constants k = Constants::make();
  firstPassBlocks<false>(t, y, first, row.span.lo, first, row, image, out, k);
  firstPassBlocks<true>(t, y, row.span.lo, row.span.hi, first, row, image, out, k);
  firstPassBlocks<false>(t, y, row.span.hi, blocks.end, first, row, image, out, k);
  for (int x = blocks.end; x < x1; ++x) pixel::firstPass(t, x, y, src, work);
}

// Where the second pass of two rows writes: their luma rows and their chroma row.
struct PairOut {
  std::uint16_t* luma[2];
  std::uint16_t* cb;
  std::uint16_t* cr;
};

// A flat tile's colour as the second pass needs it: the sums (sixteen times the colour) and,
// when no channel is 0 or 255 so that no grain is clipped, its luma before grain and its
// chroma: the chroma coefficients sum to zero, so the grain of the four pixels drops out.
struct FlatLevel {
  std::uint32_t colour = FlatTiles::kMixed;
  Sums sums;
  bool unclipped = false;
  __m256i luma;
  __m128i cb, cr;

  VISTARO_AVX2_INLINE FlatLevel()
      : sums{_mm256_setzero_si256(), _mm256_setzero_si256()},
        luma(_mm256_setzero_si256()),
        cb(_mm_setzero_si128()),
        cr(_mm_setzero_si128()) {}

  VISTARO_AVX2_INLINE void set(std::uint32_t c) {
    using namespace pixel;
    colour = c;
    const Rgb v = fromBgra(c);
    sums = {_mm256_set1_epi32(pair16(v.r * 16, v.g * 16)), _mm256_set1_epi32(v.b * 16)};
    unclipped = std::min({v.r, v.g, v.b}) > 0 && std::max({v.r, v.g, v.b}) < 255;
    luma = _mm256_set1_epi32(kLumaBase + 256 * (kYr * v.r + kYg * v.g + kYb * v.b));
    cb = _mm_set1_epi16(
        std::int16_t(sample10(kChromaBase + 1024 * (kCbR * v.r + kCbG * v.g + kCbB * v.b))));
    cr = _mm_set1_epi16(
        std::int16_t(sample10(kChromaBase + 1024 * (kCrR * v.r + kCrG * v.g + kCrB * v.b))));
  }
};

// The luma of a block of eight of an unclipped flat tile: the colour's luma plus the grain
// times the sum of the luma coefficients.
VISTARO_AVX2_INLINE void flatLuma(const FlatLevel& level, __m256i grain, std::uint16_t* luma,
                                  const Constants& k) {
  const __m256i y = _mm256_add_epi32(_mm256_madd_epi16(grain, k.ySum), level.luma);
  const __m256i y10 = samples10(y, k);
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(y10, y10), 0x08);
  store16(luma, _mm256_castsi256_si128(packed));
}

// The second pass over the flat blocks of rows y and y + 1 from x on, up to the first block
// that is not flat or `to`; returns where it stopped. Apart from the loop over the other
// blocks, which thus keeps its registers.
VISTARO_AVX2 __attribute__((noinline)) int flatBlocks(const std::uint32_t* flatRow, int y, int x,
                                                      int to, const PairOut& out,
                                                      const Constants& k) {
  FlatLevel level;
  for (; x < to; x += 8) {
    const std::uint32_t c = flatRow[unsigned(x) / FlatTiles::kSide];
    if (c == FlatTiles::kMixed) break;
    if (c != level.colour) level.set(c);
    __m256i grain[2];
    for (int row = 0; row < 2; ++row) {
      grain[row] = grainPairs(hashAvx2(x, y + row, kGrainSeed, k.iota, k.mix1, k.mix2), k);
    }
    if (level.unclipped) {
      for (int row = 0; row < 2; ++row) flatLuma(level, grain[row], out.luma[row] + x, k);
      store8(out.cb + x / 2, level.cb);
      store8(out.cr + x / 2, level.cr);
    } else {
      // Every sample holds c: the sums are sixteen times it.
      const Chroma top = toYCbCr(level.sums, grain[0], out.luma[0] + x, k);
      const Chroma bottom = toYCbCr(level.sums, grain[1], out.luma[1] + x, k);
      storeChroma(top, bottom, out.cb + x / 2, out.cr + x / 2, k);
    }
  }
  return x;
}

// The second pass over the blocks [from, to) of rows y and y + 1, as firstPassBlocks.
template <bool inside>
VISTARO_AVX2_INLINE void secondPassBlocks(const SmootherTables& t, int y, int from, int to,
                                          int first, const RowSetup* rows,
                                          const std::uint32_t* work, const PairOut& out,
                                          const Constants& k) {
  // Both rows lie in the same row of tiles (y is even, tiles have an even side).
  const std::uint32_t* flatRow = rows[0].flatRow;
  const std::uint32_t* centre[2] = {work + std::size_t(y) * std::size_t(t.width),
                                    work + std::size_t(y + 1) * std::size_t(t.width)};
  for (int x = from; x < to;) {
    if (flatRow && flatRow[unsigned(x) / FlatTiles::kSide] != FlatTiles::kMixed) {
      x = flatBlocks(flatRow, y, x, to, out, k);
      continue;
    }
    Chroma chroma[2];
    for (int row = 0; row < 2; ++row) {
      const Samples s = inside ? plannedSamples(rows[row].plan, (x - first) / kOffsetRun, work)
                               : clampedSamples(t, 1, x, y + row, work);
      const Sums v = secondPassSums(
          s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre[row] + x)), k);
      const __m256i grain = grainPairs(hashAvx2(x, y + row, kGrainSeed, k.iota, k.mix1, k.mix2), k);
      chroma[row] = toYCbCr(v, grain, out.luma[row] + x, k);
    }
    storeChroma(chroma[0], chroma[1], out.cb + x / 2, out.cr + x / 2, k);
    x += 8;
  }
}

VISTARO_AVX2 void secondPassPair(const SmootherTables& t, int y, int x0, int x1, Blocks blocks,
                                 const RowSetup* rows, const std::uint32_t* work,
                                 const Planes& planes) {
  const std::size_t w = std::size_t(t.width);
  const PairOut out = {{planes.y + std::size_t(y) * w, planes.y + std::size_t(y + 1) * w},
                       planes.cb + std::size_t(y / 2) * (w / 2),
                       planes.cr + std::size_t(y / 2) * (w / 2)};
  const auto plain = [&](int from, int to) {
    for (int x = from; x < to; x += 2) {
      pixel::secondPassBlock(t, x, y, work, out.luma[0] + x, out.luma[1] + x, out.cb + x / 2,
                             out.cr + x / 2);
    }
  };
  plain(x0, blocks.first);
  const int first = blocks.first;
  const Span span = rows[0].span;  // the same for both rows
  const Constants k = Constants::make();
  secondPassBlocks<false>(t, y, first, span.lo, first, rows, work, out, k);
  secondPassBlocks<true>(t, y, span.lo, span.hi, first, rows, work, out, k);
  secondPassBlocks<false>(t, y, span.hi, blocks.end, first, rows, work, out, k);
  plain(blocks.end, x1);
}

}  // namespace

VISTARO_AVX2 void firstPassRows(const SmootherTables& t, const FlatTiles* flat, int y0, int y1,
                                int x0, int x1, const std::uint8_t* src, std::uint32_t* work) {
  const Blocks blocks = blocksOf(x0, x1);
  const int reach = t.reach[0];
  const RowStream stream = streamOf(t, 0, reinterpret_cast<const std::uint32_t*>(src), x0, x1);
  stream.rows(y0 - reach, y0 + reach + kLead);
  RowSetup row;
  for (int y = y0; y < y1; ++y) {
    stream.rows(y + reach + kLead, y + reach + kLead + 1);
    setUp(t, 0, flat, y, blocks, row);
    firstPassRow(t, y, x0, x1, blocks, row, src, work);
  }
  // The stores around the cache reach memory before the caller tells other threads the rows
  // are done.
  _mm_sfence();
}

VISTARO_AVX2 void secondPassRows(const SmootherTables& t, const FlatTiles* flat, int y0, int y1,
                                 int x0, int x1, const std::uint32_t* work, const Planes& out) {
  const Blocks blocks = blocksOf(x0, x1);
  const int reach = t.reach[1];
  const RowStream stream = streamOf(t, 1, work, x0, x1);
  stream.rows(y0 - reach, y0 + reach + kLead);
  RowSetup rows[2];
  for (int y = y0; y < y1; y += 2) {
    stream.rows(y + reach + kLead, y + reach + kLead + 2);
    for (int k = 0; k < 2; ++k) setUp(t, 1, flat, y + k, blocks, rows[k]);
    secondPassPair(t, y, x0, x1, blocks, rows, work, out);
  }
  _mm_sfence();
}

}  // namespace pagevideo::kernels::avx2
