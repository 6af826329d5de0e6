#pragma once

#include <filesystem>
#include <vector>

#include "platform/media/MediaError.h"

namespace platform::media {

// Joins the first video streams of `sections`, in order, into one MP4 at `out` without
// re-encoding: every packet is copied, its timestamps moved by the running offset (the end
// of all sections before it: the latest presentation time plus duration of each). Packets
// without data or without a presentation time are dropped. Blocking: call it from a worker.
// Throws MediaError:
//   open           a section cannot be opened, or `out` cannot be created
//   unreadable     a section opens but its streams cannot be read
//   noVideo        a section has no video stream
//   formatsDiffer  a section is encoded differently from the first (checked before `out`
//                  is touched)
//   formatRefused  the muxer refuses the stream
//   start          the header cannot be written
//   decode         reading a section fails, or it ends before or inside its last indexed
//                  sample, or no frame of it can be read
//   timing         a timestamp cannot be carried over
//   encode         the muxer refuses a packet
//   finish         the index cannot be written or the file not closed
// On failure `out` is removed.
void concatenateVideos(const std::vector<std::filesystem::path>& sections,
                       const std::filesystem::path& out);

}  // namespace platform::media
