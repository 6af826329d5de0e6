#pragma once

// The AVX2 forms of the smoother's row kernels (SmootherKernels.h); only for processors that
// have AVX2.

#include <cstdint>

#include "pagevideo/render/FlatTiles.h"
#include "pagevideo/render/SmootherKernels.h"
#include "pagevideo/render/SmootherTables.h"

namespace pagevideo::kernels::avx2 {

void firstPassRows(const SmootherTables& t, const FlatTiles* flat, int y0, int y1, int x0, int x1,
                   const std::uint8_t* src, std::uint32_t* work);
void secondPassRows(const SmootherTables& t, const FlatTiles* flat, int y0, int y1, int x0, int x1,
                    const std::uint32_t* work, const Planes& out);

}  // namespace pagevideo::kernels::avx2
