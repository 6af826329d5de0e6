#pragma once

#include <stdexcept>
#include <string>

namespace playback {

// The error of native playback: one German text, shown and logged unchanged. Thrown by the
// native stage and by the native screen's downloads.
class StageError : public std::runtime_error {
 public:
  explicit StageError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

}  // namespace playback
