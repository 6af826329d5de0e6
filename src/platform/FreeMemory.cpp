#include "platform/FreeMemory.h"

#include <utility>

#include <malloc.h>

#include "async/Background.h"

namespace platform {

namespace {
// Buffers of 1080p frames (a BGRA frame is 7.9 MiB) stay in the arenas, where they are reused
// without the page faults a fresh mapping costs (about 10 ms a frame); those of larger frames
// (a 2160p plane is 15.8 MiB) are mappings of their own.
constexpr int kOwnMappingFrom = 8 << 20;
}  // namespace

void tuneAllocator() {
  // A threshold set here stays put: malloc no longer moves it, nor the trim threshold, up
  // after a big free, so the free top of every arena above 128 KiB goes back at once.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

void returnFreeMemory() { malloc_trim(0); }

async::Task<void> returnFreeMemoryAfterJob(std::function<void()> giveBack) {
  if (giveBack) co_await async::background(async::Lane::app, std::move(giveBack));
}

}  // namespace platform
