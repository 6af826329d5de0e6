/*
 * Chooses, on each call of a pass, between the AVX2 kernel and a plain per-pixel loop. The choice
 * needs both the processor's support and the `vectorOn` switch, read once on entry, so a call
 * never mixes the two. The plain loops ignore `flat` and compute each pixel.
 */
#include "pagevideo/render/SmootherKernels.h"

#include <atomic>

#include "pagevideo/render/SmootherKernelsAvx2.h"
#include "pagevideo/render/SmootherPixels.h"

namespace pagevideo::kernels {
namespace {

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

std::atomic<bool> vectorOn{true};

bool useAvx2() { return vectorOn.load(std::memory_order_relaxed) && cpuHasAvx2(); }

}  // namespace

void firstPassRows(const SmootherTables& t, const FlatTiles* flat, int y0, int y1, int x0, int x1,
                   const std::uint8_t* src, std::uint32_t* work) {
  if (useAvx2()) return avx2::firstPassRows(t, flat, y0, y1, x0, x1, src, work);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) pixel::firstPass(t, x, y, src, work);
  }
}

void secondPassRows(const SmootherTables& t, const FlatTiles* flat, int y0, int y1, int x0, int x1,
                    const std::uint32_t* work, const Planes& out) {
  if (useAvx2()) return avx2::secondPassRows(t, flat, y0, y1, x0, x1, work, out);
  const std::size_t w = std::size_t(t.width);
  // Each step covers a 2×2 block: four luma samples sharing one Cb and one Cr. With width 1920,
  // the block at x = 6, y = 4 starts at luma index 7686 and chroma index 2 · 960 + 3 = 1923.
  for (int y = y0; y < y1; y += 2) {
    std::uint16_t* top = out.y + std::size_t(y) * w;
    std::uint16_t* cb = out.cb + std::size_t(y / 2) * (w / 2);
    std::uint16_t* cr = out.cr + std::size_t(y / 2) * (w / 2);
    for (int x = x0; x < x1; x += 2) {
      pixel::secondPassBlock(t, x, y, work, top + x, top + w + x, cb + x / 2, cr + x / 2);
    }
  }
}

void setVectorKernels(bool on) { vectorOn.store(on); }
bool vectorKernelsAvailable() { return cpuHasAvx2(); }
bool vectorKernelsOn() { return useAvx2(); }

}  // namespace pagevideo::kernels
