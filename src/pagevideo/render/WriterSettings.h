#pragma once

// The page-video writer for a render order: encoder settings and bit rates of the two codecs,
// the sizes the encoders take, and making and abandoning writers. Shared by page videos and
// transition clips.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "async/Task.h"
#include "pagevideo/render/RenderJob.h"
#include "platform/media/EncoderSettings.h"

namespace pagevideo {

class PageVideoWriter;

// Bit rates in bits per second for a width × height video at fps.
std::int64_t h264Bitrate(std::int64_t width, std::int64_t height, std::int64_t fps);
std::int64_t hevcBitrate(std::int64_t width, std::int64_t height, std::int64_t fps);
// The encoder settings of the two codecs: bit rate, a key frame every fps frames, no frame
// reordering; H.264 High or HEVC Main 10.
platform::media::EncoderSettings h264Settings(const RenderJob& job);
platform::media::EncoderSettings hevcSettings(const RenderJob& job);

// Whether the encoders could take this size and frame rate at all.
bool formatAcceptable(std::int64_t width, std::int64_t height, std::int64_t fps);

// Creates the writer for `out` (replacing a file there) with the job's size, fps and codec;
// HEVC writers get a frame smoother when one can be made. Throws RenderFailure ("Encoder nimmt
// das Format nicht an", "Encoder: " + description) or, when the file cannot be created, the
// platform's error unchanged.
// `encoderThreads` above 0 bounds the encoder's threads (several encoders at once).
// Without `smooth` an HEVC writer gets no smoother: its frames go in as 10-bit frames.
async::Task<std::unique_ptr<PageVideoWriter>> makeWriter(RenderJob job, std::filesystem::path out,
                                                         int encoderThreads = 0,
                                                         bool smooth = true);

// Stops the writers made so far (waiting for their encoders) and removes every file.
void abortOutputs(std::vector<std::unique_ptr<PageVideoWriter>>& writers,
                  const std::vector<std::filesystem::path>& outputs);

}  // namespace pagevideo
