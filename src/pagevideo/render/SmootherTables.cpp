#include "pagevideo/render/SmootherTables.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "pagevideo/render/RowWorkers.h"

namespace pagevideo {
namespace {

double fract(double v) { return v - std::floor(v); }

constexpr double kSeeds[2] = {3.0, 20.0};
constexpr double kRanges[2] = {16.0, 32.0};

}  // namespace

double debandHash(double x, double y, double seed) {
  const double px = x + seed;
  const double py = y + seed * 1.7;
  return fract(std::sin(px * 12.9898 + py * 78.233) * 43758.5453);
}

double grainNoise(double x, double y) {
  return fract(std::sin(x * 127.1 + y * 311.7) * 43758.5453) +
         fract(std::sin(x * 269.5 + y * 183.3) * 43758.5453) - 1.0;
}

std::shared_ptr<const SmootherTables> SmootherTables::build(int width, int height) {
  auto t = std::make_shared<SmootherTables>();
  t->width = width;
  t->height = height;
  t->scale = height / 1080.0;
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  for (int pass = 0; pass < 2; ++pass) {
    t->range[pass] = kRanges[pass] * t->scale;
    t->offsets[pass].resize(pixels);
    t->reach[pass] = int(std::ceil(t->range[pass])) + 1;
  }
  t->grain.resize(pixels);
  RowWorkers::shared().run(height, 16, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      const double y = (height - 1 - row) + 0.5;
      for (int col = 0; col < width; ++col) {
        const double x = col + 0.5;
        const std::size_t i = std::size_t(row) * width + col;
        for (int pass = 0; pass < 2; ++pass) {
          const double h = debandHash(x, y, kSeeds[pass]);
          const double h2 = fract(h * 91.3458 + 0.123);
          const double angle = h * 6.2831853;
          const double length = t->range[pass] * (0.25 + 0.75 * h2);
          // Rows count downwards, so the vertical component turns round.
          t->offsets[pass][i] = {std::int16_t(std::lround(std::cos(angle) * length)),
                                 std::int16_t(std::lround(-std::sin(angle) * length))};
        }
        t->grain[i] = std::int16_t(std::trunc(grainNoise(x, y) * 256.0));
      }
    }
  });
  return t;
}

std::shared_ptr<const SmootherTables> SmootherTables::forSize(int width, int height) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::weak_ptr<const SmootherTables>> cache;
  std::lock_guard lock(mutex);
  auto& slot = cache[{width, height}];
  if (auto tables = slot.lock()) return tables;
  auto tables = build(width, height);
  slot = tables;
  return tables;
}

}  // namespace pagevideo
