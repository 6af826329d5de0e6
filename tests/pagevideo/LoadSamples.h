#pragma once
// Load samples the pacing and service tests start from.

#include "core/LoadSample.h"

namespace pagevideotest {

// A machine with 8 cores and 16 GB at rest.
inline core::LoadSample coolMachine() {
  core::LoadSample s;
  s.cpuPercent = 10;
  s.memoryTotalGB = 16;
  s.memoryPressure = 1;
  s.cores = 8;
  s.memoryFreePercent = 60;
  return s;
}

}  // namespace pagevideotest
