#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/media/VideoWriter.h"
#include "platform/media/X265Params.h"

namespace {

using platform::media::EncoderSettings;

// "a=1:b=2" as a map.
std::map<std::string, std::string> options(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ':');) {
    const auto eq = item.find('=');
    out[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  return out;
}

// The encoder's memory is bounded by size: the lookahead shrinks with the picture, and above
// 1440p a single frame encoder works on one frame at a time with a lookahead of two and two
// reference frames. Smaller
// outputs keep x265's own number of frame encoders, so their speed does not change.
TEST(X265Params, MemoryBoundsFollowThePictureSize) {
  struct Row {
    int width, height;
    const char* lookahead;
    const char* frameThreads;  // null: not set, x265 chooses
  };
  const Row rows[] = {
      {320, 180, "15", nullptr},   {1920, 1080, "15", nullptr}, {1080, 1920, "15", nullptr},
      {2560, 1440, "10", nullptr}, {2562, 1440, "2", "1"},      {3840, 2160, "2", "1"},
      {2160, 3840, "2", "1"},      {7680, 4320, "2", "1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    EncoderSettings s;
    s.codec = platform::media::Codec::hevc10;
    s.width = r.width;
    s.height = r.height;
    s.fps = 30;
    s.bitRate = 8000000;
    s.keyFrameInterval = 60;
    const auto o = options(platform::media::x265Params(s, 6));
    EXPECT_EQ(o.at("rc-lookahead"), r.lookahead);
    if (r.frameThreads) {
      EXPECT_EQ(o.at("frame-threads"), r.frameThreads);
      EXPECT_EQ(o.at("ref"), "2");
    } else {
      EXPECT_EQ(o.count("frame-threads"), 0u);
      EXPECT_EQ(o.count("ref"), 0u);
    }
    EXPECT_EQ(o.at("pools"), "6");
    EXPECT_EQ(o.at("keyint"), "60");
    EXPECT_EQ(o.at("min-keyint"), "60");
    EXPECT_EQ(o.at("bframes"), "0");
  }
}

// Frames waiting for the encoder: three up to 1440p, one at 2160p and above, where each one
// is 25 to 33 MB and the encoder keeps its own frames ahead anyway.
TEST(WriterQueue, HoldsFewerFramesOfLargePictures) {
  struct Row {
    int width, height;
    std::size_t frames;
  };
  const Row rows[] = {{320, 180, 3},   {1920, 1080, 3}, {2560, 1440, 3},
                      {3840, 2160, 1}, {2160, 3840, 1}, {7680, 4320, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    EXPECT_EQ(platform::media::VideoWriter::queueFor(r.width, r.height), r.frames);
  }
}

}  // namespace
