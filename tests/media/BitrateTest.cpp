/*
 * Pins the H.264 and HEVC bit rates chosen for a picture size and frame rate to exact integers.
 */
#include <gtest/gtest.h>

#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/WriterSettings.h"

namespace {

using pagevideo::PageVideoRenderer;

struct Row {
  int width, height, fps;
  std::int64_t h264, hevc;
};

TEST(Bitrate, MatchesTheTableForBothCodecs) {
  // At 30 fps, 720p has 4/9 of the pixels of 1080p, and 12000000 * 4 / 9 gives 5333333 with the
  // fraction dropped. The same scaling would give 360p only 1333333, but its row holds at 4000000.
  const Row rows[] = {
      {640, 360, 30, 4000000, 4800000},
      {1280, 720, 30, 5333333, 4800000},
      {1920, 1080, 30, 12000000, 4800000},  // no excess; HEVC scaled below its floor
      {1920, 1080, 31, 16000000, 8000000},  // 31 fps already counts as high
      {1920, 1080, 60, 16000000, 8000000},
      {1080, 1920, 30, 12000000, 4800000},  // portrait: same pixel count, same rates
      {1080, 1920, 60, 16000000, 8000000},
      {2560, 1440, 30, 15733333, 8000000},
      {3840, 2160, 30, 26400000, 18000000},
      {3840, 2160, 60, 35200000, 30000000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + "@" +
                 std::to_string(r.fps));
    EXPECT_EQ(pagevideo::h264Bitrate(r.width, r.height, r.fps), r.h264);
    EXPECT_EQ(pagevideo::hevcBitrate(r.width, r.height, r.fps), r.hevc);
  }
}

}  // namespace
