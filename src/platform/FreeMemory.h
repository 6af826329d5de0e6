#pragma once

#include <functional>

#include "async/Task.h"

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

// Runs `giveBack` (`returnFreeMemory` in the program) once a job's buffers are gone, so the
// process's floor stays where it was after any number of jobs. On a worker of ordinary
// priority: not on the main loop, because after a large job the trim takes 100 ms and more
// while the main loop's own allocations wait for the arenas' locks; and not below the players,
// because a thread that hardly ever gets a processor would hold each lock for as long. Does
// nothing when `giveBack` is empty.
async::Task<void> returnFreeMemoryAfterJob(std::function<void()> giveBack);

}  // namespace platform
