#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/VideoResponder.h"

namespace playback {

// The bytes a "Range" header asks for out of a file of `size` bytes (size > 0). Only the
// "bytes=" unit counts; the text is split at its first "-" into a first and a last position,
// each a decimal 64-bit integer with an optional sign or nothing. A missing first position
// asks for the last `last` bytes; a missing or too large last position means the file's end;
// an unreadable first position, the whole file. Several ranges are not supported: the text
// after the first "-" is then not a number, which asks for the rest of the file.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t end = 0;  // inclusive; below `start` when nothing can be sent
  bool partial = false;  // answer 206 with "Content-Range", else 200
  bool operator==(const ByteRange&) const = default;
};
ByteRange byteRange(std::optional<std::string_view> header, std::int64_t size);

// The answer to a request for an existing video file of `size` bytes (size > 0): 200 or 206
// with the body slice, 416 when the range cannot be met; a HEAD request gets the same
// headers without a body.
platform::VideoResponse rangeAnswer(std::string_view method, std::optional<std::string_view> range,
                                    const std::filesystem::path& file, std::int64_t size);

// The answer for an unknown, malformed or empty video.
platform::VideoResponse notFoundAnswer();

}  // namespace playback
