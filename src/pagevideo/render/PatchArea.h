#pragma once

// Where a patch of an older page video goes: boxes in video pixels, the patch's box with the
// seam ring around it, the area told to section helpers, and how the ring differs between two
// frames.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace pagevideo {

// A rectangle in video pixels, origin top left.
struct Box {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  bool operator==(const Box&) const = default;
  // The smallest box holding both; none and b give b.
  static std::optional<Box> unite(std::optional<Box> a, std::optional<Box> b) {
    if (!a) return b;
    if (!b) return a;
    const std::int64_t x = std::min(a->x, b->x);
    const std::int64_t y = std::min(a->y, b->y);
    return Box{x, y, std::max(a->x + a->w, b->x + b->w) - x,
               std::max(a->y + a->h, b->y + b->h) - y};
  }
};

// Where a patch may go: the patch box around the changed blocks, its seam ring's outer box
// and the ring's pixel count.
struct PatchArea {
  Box box;
  Box outer;
  std::int64_t ringPixels = 0;
};

// Where a patch goes, for section helpers: its area `outer` and its length in frames.
struct HelperArea {
  Box outer;
  std::int64_t frames = 0;
};

// The pixels of the ring between `outer` and `box` that differ between two frames: `points`
// with a channel difference of 25 or more, `mean` of all channel differences.
struct RingDiff {
  std::int64_t points = 0;
  double mean = 0;
};

}  // namespace pagevideo
