#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace pagevideo {

// The per-pixel values of the smoother's passes for one frame size, computed once and shared
// by every smoother of that size: for each deband pass the sampling offset of every pixel
// (rounded to whole pixels, rows counted downwards), and the grain of every pixel.
struct SmootherTables {
  struct Offset {
    std::int16_t dx;
    std::int16_t dy;
  };

  int width = 0;
  int height = 0;
  double scale = 1;  // height / 1080
  double range[2] = {0, 0};
  int reach[2] = {0, 0};  // the largest |dx| or |dy| of each pass
  std::vector<Offset> offsets[2];
  // Grain in 1/256 of an 8-bit step, |grain| < 256.
  std::vector<std::int16_t> grain;

  // Shared tables for this size; built on first use (thread-safe).
  static std::shared_ptr<const SmootherTables> forSize(int width, int height);
  static std::shared_ptr<const SmootherTables> build(int width, int height);
};

// The pseudo-random values the passes are built from, per pixel centre (x, y) with y counted
// upwards from the bottom edge: the deband hash of a pass seed, and the grain noise in (-1, 1).
double debandHash(double x, double y, double seed);
double grainNoise(double x, double y);

}  // namespace pagevideo
