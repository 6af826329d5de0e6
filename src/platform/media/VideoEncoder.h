#pragma once

// Encoder selection for the .cpp files of this folder: VAAPI when the machine has a render
// node and the hardware encoder opens with these settings, else libx264 / libx265.

#include <string>

#include "platform/media/EncoderSettings.h"
#include "platform/media/FFmpegPtr.h"

namespace platform::media {

struct OpenedEncoder {
  ff::CodecContextPtr context;
  ff::BufferPtr hardwareFrames;  // set for VAAPI: frames are uploaded into this pool
  AVPixelFormat softwareFormat = AV_PIX_FMT_NONE;  // what frames are converted to first
  std::string name;                                // the encoder's FFmpeg name
};

// Opens the encoder for `settings`; `globalHeader` when the container wants the parameter
// sets out of band (MP4). Throws MediaError (formatRefused) when no encoder takes them.
OpenedEncoder openEncoder(const EncoderSettings& settings, bool globalHeader);

}  // namespace platform::media
