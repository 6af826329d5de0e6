#pragma once

namespace async {

// The runtime's worker lanes. Player input and output (loopback video reads, screen
// downloads) run on their own threads and never wait behind bulk work (smoothing, encoder
// set-up, stitching, 3D).
enum class Lane { player, bulk };

// Every thread pool of the program, sized together from the processor count so that the
// pools running at once (smoothing rows while the encoder works) do not oversubscribe it.
struct PoolSizes {
  unsigned processors = 1;
  unsigned playerWorkers = 2;  // mostly waiting on I/O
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
