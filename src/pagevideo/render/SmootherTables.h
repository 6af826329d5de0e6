#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace pagevideo {

// What the smoother's passes need for one frame size, shared by every smoother of that size.
// Each run of pixels of each deband pass draws a pseudo-random value h in [0, 1) from its
// position and the pass's seed (`pixelHash`, top bits); the pass samples at an offset of length
// range × (0.25 + 0.75 × h2), h2 = fract(h × 91.3458 + 0.123), in the direction h × 2π. The
// offsets, rounded to whole pixels with rows counted downwards, are tabled for every value of
// h the hash can give.
struct SmootherTables {
  struct Offset {
    std::int16_t dx;
    std::int16_t dy;
  };
  // An offset as distances in a row-major image of the tables' width: a = dy × width + dx,
  // e = dy - dx × width (the offset turned by 90°).
  struct Delta {
    std::int32_t a;
    std::int32_t e;
  };
  static constexpr int kHashBits = 12;
  static constexpr int kOffsets = 1 << kHashBits;

  int width = 0;
  int height = 0;
  double scale = 1;  // height / 1080
  double range[2] = {0, 0};
  int reach[2] = {0, 0};  // an upper bound of |dx| and |dy| of each pass
  std::array<Offset, kOffsets> offsets[2];
  std::array<Delta, kOffsets> deltas[2];

  // Shared tables for this size; built on first use (thread-safe).
  static std::shared_ptr<const SmootherTables> forSize(int width, int height);
  static std::shared_ptr<const SmootherTables> build(int width, int height);
};

// The seeds of the two deband passes and of the grain.
inline constexpr std::uint32_t kPassSeeds[2] = {3, 20};
inline constexpr std::uint32_t kGrainSeed = 7;

// Each run of this many pixels of a row (from a multiple of it) shares its offsets in a pass:
// their samples are then neighbours in memory, which loads far faster than scattered ones.
// Grain stays per pixel.
inline constexpr int kOffsetRun = 4;

// A well-mixed 32-bit value from a pixel position (x, y < 8192) and a seed: the same inputs
// always give the same value. The vector kernels compute the same steps eight at a time.
inline std::uint32_t pixelHash(int x, int y, std::uint32_t seed) {
  std::uint32_t v = ((std::uint32_t(y) << 13) + std::uint32_t(x)) ^ (seed * 0x9e3779b9u);
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  v ^= v >> 16;
  return v;
}

// The offset index of a pass's hash.
inline int offsetIndex(std::uint32_t hash) { return int(hash >> (32 - SmootherTables::kHashBits)); }

// The grain of a pixel from its grain hash, in 1/256 of an 8-bit step: the sum of two
// independent uniform values less its mean, so |grain| ≤ 255 with a triangular spread.
inline int grainOf(std::uint32_t hash) { return int(hash & 255) + int((hash >> 8) & 255) - 255; }

}  // namespace pagevideo
