#pragma once

#include <stdexcept>
#include <string>

namespace platform::media {

// A failure of FFmpeg work. Keeps what was being done (a German phrase), the FFmpeg code (an
// AVERROR value, 0 when FFmpeg gave none) and a kind callers can branch on. `what()` is the
// German description: the operation, and FFmpeg's own text of the code when there is one.
class MediaError : public std::runtime_error {
 public:
  enum class Kind {
    open,           // a file could not be opened or created
    unreadable,     // a file opened but its streams cannot be read
    noVideo,        // the file holds no video stream
    formatRefused,  // the encoder or muxer does not take these settings
    start,          // the output could not be started (header)
    encode,         // encoding or writing a frame failed
    decode,         // reading or decoding failed
    finish,         // finishing the file failed
    formatsDiffer,  // joined files are encoded differently
    timing,         // timestamps could not be carried over
    cancelled,      // the work was cancelled
    notReady,       // a frame was handed over while the queue was full
  };

  MediaError(Kind kind, std::string operation, int code = 0);

  Kind kind() const { return kind_; }
  const std::string& operation() const { return operation_; }
  int code() const { return code_; }

 private:
  Kind kind_;
  std::string operation_;
  int code_;
};

// FFmpeg's text for an AVERROR code.
std::string ffmpegErrorText(int code);

}  // namespace platform::media
