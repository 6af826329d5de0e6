#include "async/Pools.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace async {

PoolSizes poolSizesFor(unsigned processors) {
  PoolSizes s;
  s.processors = std::max(1u, processors);
  // A page video smooths one frame (rows split over the fork-join helpers and the calling bulk
  // thread) while the encoder works on the one before: half the processors each.
  const unsigned half = std::max(1u, s.processors / 2);
  s.forkJoinHelpers = half - 1;
  s.encoderThreads = std::max(1u, s.processors - half);
  s.bulkWorkers = std::max(2u, s.processors / 4);
  s.playerWorkers = 2;
  s.appWorkers = 1;
  s.decoderThreads = std::min(2u, s.processors);
  return s;
}

unsigned usableProcessors() {
  // The processors this process may run on: fewer than the machine has when it is pinned to
  // some (a container's CPU set, taskset). Pools sized for all of them would put several
  // spinning threads on each usable one.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  return std::thread::hardware_concurrency();
}

const PoolSizes& poolSizes() {
  static const PoolSizes sizes = poolSizesFor(usableProcessors());
  return sizes;
}

}  // namespace async
