#include "async/Pools.h"

#include <algorithm>
#include <thread>

namespace async {

PoolSizes poolSizesFor(unsigned processors) {
  PoolSizes s;
  s.processors = std::max(1u, processors);
  // A page video smooths one frame (rows split over the row workers and the calling bulk
  // thread) while the encoder works on the one before: half the processors each.
  const unsigned half = std::max(1u, s.processors / 2);
  s.rowWorkers = half - 1;
  s.encoderThreads = std::max(1u, s.processors - half);
  s.bulkWorkers = std::max(2u, s.processors / 4);
  s.playerWorkers = 2;
  s.decoderThreads = std::min(2u, s.processors);
  return s;
}

const PoolSizes& poolSizes() {
  static const PoolSizes sizes = poolSizesFor(std::thread::hardware_concurrency());
  return sizes;
}

}  // namespace async
