#pragma once

// The frame smoother's row kernels, plain C++ and, where the processor has it, AVX2. Both
// give the same bytes. Units: the first pass writes, per pixel, R, G and B as sums of four
// 8-bit values (quarter steps, 10 bits each, packed R | G << 10 | B << 20); the second pass
// adds grain and converts straight to 10-bit Y'CbCr 4:2:0.

#include <cstdint>

#include "pagevideo/render/FlatTiles.h"
#include "pagevideo/render/SmootherTables.h"

namespace pagevideo::kernels {

// Columns are worked in strips of this width, a band of rows at a time, so the rows a pass
// samples around a pixel stay in the cache while the strip moves down the band.
inline constexpr int kStrip = 256;

// The planes of a 10-bit Y'CbCr 4:2:0 frame of the tables' size.
struct Planes {
  std::uint16_t* y;
  std::uint16_t* cb;
  std::uint16_t* cr;
};

// First deband pass over columns [x0, x1) (at most kStrip of them) of rows [y0, y1): BGRA
// `src` in, packed `work` out. The vector kernels skip the sampling where `flat` (may be null)
// knows the result.
void firstPassRows(const SmootherTables& t, const FlatTiles* flat, int y0, int y1, int x0, int x1,
                   const std::uint8_t* src, std::uint32_t* work);

// Second deband pass plus grain over columns [x0, x1) (at most kStrip) of rows [y0, y1) (all
// even), packed `work` in, written into `out` as BT.709 limited-range 10-bit Y'CbCr 4:2:0.
void secondPassRows(const SmootherTables& t, const FlatTiles* flat, int y0, int y1, int x0, int x1,
                    const std::uint32_t* work, const Planes& out);

// Whether the AVX2 kernels and the skipping of flat tiles run (when the processor has AVX2;
// on by default). Tests turn them off to compare with the plain kernels.
void setVectorKernels(bool on);
bool vectorKernelsOn();
bool vectorKernelsAvailable();

}  // namespace pagevideo::kernels
