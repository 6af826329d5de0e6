#pragma once

// platform/stage: the native video stage on GStreamer. One presentation pipeline per stage
// (appsrc ! videocrop ! videoconvertscale ! capsfilter ! gtksink), fed by one small reader
// pipeline per segment (filesrc ! decodebin ! appsink), so page changes and loop wraps are
// ordinary cuts on one timeline. GStreamer headers stay in this folder; callers see
// StageTimeline, CropRect, SourceInfo, StageFailure and Presentation. Includes platform/media
// (which converts the decoded pictures), platform/ and async/ only.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::stage {

// A prefix played once and a cycle repeated without end, each a list of pieces cut from
// `files`. Made once per play and shared by whoever reads it; never changed once made.
struct StageTimeline {
  // [from, to) seconds of files[file].
  struct Piece {
    std::uint32_t file = 0;
    double from = 0;
    double to = 0;
  };
  std::vector<std::filesystem::path> files;
  std::vector<Piece> prefix;
  std::vector<Piece> cycle;
};

// The part of the picture that is shown, as fractions of its width and height.
struct CropRect {
  double x = 0, y = 0, w = 1, h = 1;
  bool operator==(const CropRect&) const = default;
};

// A failure of the stage's media framework, with the element's or file's own text.
class StageFailure : public std::runtime_error {
 public:
  enum class Kind { noVideo, unreadable, pipeline };
  StageFailure(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// What a video file holds. Blocking (reads the file): call it on a worker thread.
struct SourceInfo {
  double duration = 0;  // seconds
  int width = 0;
  int height = 0;
};
// Throws StageFailure: unreadable when the file cannot be opened or parsed, noVideo when it
// has no video stream.
SourceInfo probeSource(const std::filesystem::path& file);

// Initialises GStreamer once per process.
void ensureGstreamer();

// True when a hardware (VAAPI) decoder for 10-bit HEVC is installed and usable.
bool hardwareHevcDecoding();

}  // namespace platform::stage
