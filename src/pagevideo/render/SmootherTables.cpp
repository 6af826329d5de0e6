/*
 * Computes the sampling offsets of both deband passes for one frame size and shares them between
 * callers. forSize looks the size up in a cache under a lock and calls build on a miss. build
 * leaves the cache alone, so calling it directly gives a fresh set each time.
 */
#include "pagevideo/render/SmootherTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace pagevideo {
namespace {

double fract(double v) { return v - std::floor(v); }

constexpr double kRanges[2] = {16.0, 32.0};

}  // namespace

std::shared_ptr<const SmootherTables> SmootherTables::build(int width, int height) {
  auto t = std::make_shared<SmootherTables>();
  t->width = width;
  t->height = height;
  t->scale = height / 1080.0;
  for (int pass = 0; pass < 2; ++pass) {
    t->range[pass] = kRanges[pass] * t->scale;
    // The length factor stays below 1, so a rounded component is at most the range rounded up: at
    // 1080 rows, 16 gives 17, one to spare.
    t->reach[pass] = int(std::ceil(t->range[pass])) + 1;
    for (int i = 0; i < kOffsets; ++i) {
      // The middle of the hash values that give index i.
      const double h = (i + 0.5) / kOffsets;
      const double h2 = fract(h * 91.3458 + 0.123);
      const double angle = h * 6.2831853;
      const double length = t->range[pass] * (0.25 + 0.75 * h2);
      // Rows count downwards, so the vertical component turns round.
      const Offset o = {std::int16_t(std::lround(std::cos(angle) * length)),
                        std::int16_t(std::lround(-std::sin(angle) * length))};
      t->offsets[pass][std::size_t(i)] = o;
      // At 1920 × 1080, pass 0, i = 0: length 5.61 gives dx = 6, dy = 0, so a = 6 and e = -11520.
      t->deltas[pass][std::size_t(i)] = {o.dy * width + o.dx, o.dy - o.dx * width};
    }
  }
  return t;
}

std::shared_ptr<const SmootherTables> SmootherTables::forSize(int width, int height) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::weak_ptr<const SmootherTables>> cache;
  std::lock_guard lock(mutex);
  // The cache holds weak pointers: tables die with their last user, and an expired or new slot is
  // filled again here, still under the lock, so simultaneous callers build a size once.
  auto& slot = cache[{width, height}];
  if (auto tables = slot.lock()) return tables;
  auto tables = build(width, height);
  slot = tables;
  return tables;
}

}  // namespace pagevideo
