#pragma once

// Media files for the film page and render tests, made by the ffmpeg command-line tool.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/FakeServer.h"
#include "support/TempDir.h"

namespace pagevideotest {

// The bytes of a file ffmpeg makes from `input` (its arguments up to the output) as `name`.
inline std::string ffmpegFile(const std::string& input, const std::string& name) {
  testsupport::TempDir dir;
  auto file = dir.path() / name;
  std::string command = "ffmpeg -v error -y " + input + " '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Serves three seconds of green video at "/film/clip.mp4", the video of the fixture's video
// page.
inline void serveGreenClip(testsupport::FakeServer& server) {
  server.addFile("/film/clip.mp4",
                 ffmpegFile("-f lavfi -i color=c=0x00ff00:size=160x90:rate=25:duration=3 "
                            "-c:v libx264 -pix_fmt yuv420p -movflags +faststart",
                            "clip.mp4"),
                 "video/mp4");
}

}  // namespace pagevideotest
