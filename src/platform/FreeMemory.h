#pragma once

namespace platform {

// The allocator of a process that lives for months and now and then renders with many threads
// and frames of tens of megabytes. Without this, glibc's malloc raises its threshold for
// taking buffers straight from the system to the size of the first big buffer freed, so from
// then on frames live in its per-thread arenas, whose free space stays with the process: every
// render left the process larger than before.

// Buffers larger than a 1080p frame come straight from the system and go back when freed, and
// the free top of every arena goes back at once. Call once at the start of the process, before
// any thread is started.
void tuneAllocator();

// Gives the free memory the allocator still holds in all its arenas back to the system. Called
// when a render job has ended; takes a few milliseconds.
void returnFreeMemory();

}  // namespace platform
