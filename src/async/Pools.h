#pragma once

namespace async {

// The runtime's worker lanes. Player input and output (loopback video reads, screen
// downloads, preparing the native stage) and the application's own file work (settings, the
// system check) run on threads of their own and never wait behind bulk work. Bulk work is what
// serves a render (smoothing, encoder set-up, snapshot copies, stitching, 3D): its threads,
// and the encoder threads they start, run below the players (WorkPriority.h).
enum class Lane { player, app, bulk };

// Every thread pool of the program, sized together from the processor count so that the
// pools running at once (smoothing rows while the encoder works) do not oversubscribe it.
struct PoolSizes {
  unsigned processors = 1;
  unsigned playerWorkers = 2;  // mostly waiting on I/O
  unsigned appWorkers = 1;     // short file work a view waits for
  unsigned bulkWorkers = 1;
  unsigned forkJoinHelpers = 0;  // helpers of the calling thread in fork-join work (ForkJoin.h)
  unsigned encoderThreads = 1;   // FFmpeg threads of one encoder
  unsigned decoderThreads = 2;   // FFmpeg threads of one decoder
};

// The sizes for a machine with `processors` processors (0 counts as 1).
PoolSizes poolSizesFor(unsigned processors);
// The processors this process may run on (its affinity; all of the machine's if unknown).
unsigned usableProcessors();
// The sizes for this process's usable processors.
const PoolSizes& poolSizes();

}  // namespace async
