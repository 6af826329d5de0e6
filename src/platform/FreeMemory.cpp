#include "platform/FreeMemory.h"

#include <malloc.h>

namespace platform {

namespace {
// Big enough that the many small allocations of the program stay in the arenas, small enough
// that every picture buffer (a 1080p plane and up) is its own mapping.
constexpr int kOwnMappingFrom = 1 << 20;
}  // namespace

void tuneAllocator() {
  // A threshold set here stays put: malloc no longer moves it up after a big free.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

void returnFreeMemory() { malloc_trim(0); }

}  // namespace platform
