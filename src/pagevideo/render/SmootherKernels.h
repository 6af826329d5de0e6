#pragma once

// The frame smoother's row kernels, plain C++ and, where the processor has it, AVX2. Both
// give the same bytes. Units: the first pass writes, per pixel, R, G and B as sums of four
// 8-bit values (quarter steps, 10 bits each, packed R | G << 10 | B << 20); the second pass
// adds grain and writes R, G and B in 1/256 steps, 0..65280 (255 × 256 = 1.0).

#include <cstdint>

#include "pagevideo/render/FlatTiles.h"
#include "pagevideo/render/SmootherTables.h"

namespace pagevideo::kernels {

// Columns are worked in strips of this width, a band of rows at a time, so the rows a pass
// samples around a pixel stay in the cache while the strip moves down the band.
inline constexpr int kStrip = 256;
inline constexpr int kOne = 65280;

// First deband pass over columns [x0, x1) of row y: BGRA `src` in, packed `work` out. The
// vector kernels skip the sampling where `flat` (may be null) knows the result.
void firstPassRow(const SmootherTables& t, const FlatTiles* flat, int y, int x0, int x1,
                  const std::uint8_t* src, std::uint32_t* work);
// Second deband pass plus grain over columns [x0, x1) of row y: packed `work` in; r, g, b
// (indexed from x0) out.
void secondPassRow(const SmootherTables& t, const FlatTiles* flat, int y, int x0, int x1,
                   const std::uint32_t* work, std::int32_t* r, std::int32_t* g, std::int32_t* b);
// BT.709 limited-range 10-bit luma of n pixels.
void lumaRow(const std::int32_t* r, const std::int32_t* g, const std::int32_t* b, int n,
             std::uint16_t* y);
// Cb and Cr of n / 2 blocks of 2 × 2 pixels from two rows (n even).
void chromaRow(const std::int32_t* const top[3], const std::int32_t* const bottom[3], int n,
               std::uint16_t* cb, std::uint16_t* cr);

// Whether the AVX2 kernels and the skipping of flat tiles run (when the processor has AVX2;
// on by default). Tests turn them off to compare with the plain kernels.
void setVectorKernels(bool on);
bool vectorKernelsOn();
bool vectorKernelsAvailable();

}  // namespace pagevideo::kernels
