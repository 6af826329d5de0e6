#pragma once

// Reads an MP4 back with libavformat, for checking what the writers produced.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mediatest {

struct Probe {
  std::string codec;  // "h264", "hevc"
  std::string tag;    // the sample entry, e.g. "avc1", "hvc1"
  int profile = -1;   // FFmpeg's profile number
  std::string pixelFormat;
  std::string primaries, transfer, matrix, range;
  int width = 0;
  int height = 0;
  int videoDelay = -1;      // frames of reordering
  double duration = 0;      // seconds, from the stream
  std::vector<double> pts;  // seconds, in file order
  std::vector<double> durations;
  std::vector<bool> keys;
  bool ptsEqualsDts = true;
  bool indexFirst = false;  // "moov" before "mdat"
  std::int64_t bitRate = 0;
};

Probe probe(const std::filesystem::path& file);

// A WAV file of a short silence: a media file with no video.
void writeSilentWav(const std::filesystem::path& file);

}  // namespace mediatest
