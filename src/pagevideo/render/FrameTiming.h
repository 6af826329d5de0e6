#pragma once

// The timing shared by the loops that film a page frame by frame.

#include <cstdint>

#include "async/Clock.h"

namespace pagevideo {

// Script time of frame `i` in milliseconds.
inline double frameTime(std::int64_t i, std::int64_t fps) {
  return double(i) * 1000.0 / double(fps);
}

// The breath pause as nanoseconds; non-positive values mean none.
inline async::Duration breathPause(double seconds) {
  if (!(seconds > 0)) return async::Duration::zero();
  return async::Duration(static_cast<std::int64_t>(seconds * 1e9));
}

}  // namespace pagevideo
