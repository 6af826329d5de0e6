#pragma once

#include <string>

#include "platform/media/EncoderSettings.h"

namespace platform::media {

// The options libx265 gets for a 10-bit HEVC output besides the preset and profile, as its
// "x265-params" text: no B-frames, the fixed key-frame interval, BT.709 in limited range, a
// thread pool of `poolThreads`, and what bounds the encoder's memory at large sizes: the frames
// of its lookahead, and above 1440p a single frame encoder, a short lookahead and two
// reference frames.
std::string x265Params(const EncoderSettings& settings, unsigned poolThreads);

}  // namespace platform::media
