#pragma once

// What a page-video render made: the video's loop, how it was made and what its frames cost.

#include <cstdint>
#include <optional>
#include <string>

#include "server/VideoLoop.h"

namespace pagevideo {

// Where the time of the patched frames went, in seconds summed over the sections run on
// film pages of this process (for measurements): opening and warming up, waiting for the page's
// frame scripts, for snapshots and for the old video's next frame (decoded ahead on a worker),
// pasting and the seam check, and handing frames to the encoder (waiting for room included).
struct PatchTimes {
  double pages = 0;     // from the old video's fetch until the sections start (wall clock)
  double sections = 0;  // the sections, all at once (wall clock)
  double stitch = 0;    // joining the sections (wall clock)
  double open = 0;      // opening the area film pages and playing the pages up to the sections
  double page = 0;
  double snapshot = 0;
  double decode = 0;
  double compose = 0;
  double encode = 0;
};

struct RenderResult {
  std::optional<server::VideoLoop> loop;  // the written video's loop, if any
  std::string note = "ganz";              // how it was made
  bool wroteExtra = false;                // the extra outputs were written
  std::int64_t stillFrames = 0;           // frames that reused the previous frame
  bool patched = false;                   // the older video was patched or kept
  // For patches: where the time went, and the frames drawn by area film pages.
  PatchTimes patchTimes;
  std::int64_t areaFrames = 0;
};

}  // namespace pagevideo
