#pragma once

// Opening a media file for its video, for the .cpp files of this folder: the reader and the
// join take the same stream.

#include <filesystem>
#include <string>

#include "platform/media/FFmpegPtr.h"

namespace platform::media {

struct VideoInput {
  ff::InputPtr input;
  AVStream* stream = nullptr;  // the file's first video stream, owned by `input`
};

// Opens `file`, reads its stream information and picks its first video stream, whichever one
// the file marks as default. `noun` names the file in error texts ("Video", "Abschnitt").
// Throws MediaError: open, unreadable, noVideo.
VideoInput openVideoInput(const std::filesystem::path& file, const std::string& noun);

}  // namespace platform::media
