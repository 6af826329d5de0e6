#include "platform/media/MediaError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace platform::media {
namespace {

std::string describe(const std::string& operation, int code) {
  if (code == 0) return operation;
  return operation + " (" + ffmpegErrorText(code) + ")";
}

}  // namespace

MediaError::MediaError(Kind kind, std::string operation, int code)
    : std::runtime_error(describe(operation, code)),
      kind_(kind),
      operation_(std::move(operation)),
      code_(code) {}

std::string ffmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "Fehler " + std::to_string(code);
  return text;
}

}  // namespace platform::media
