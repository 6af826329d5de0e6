/*
 * Reads back videos made by the project's own writer and checks that each frame has the right time
 * and colours. The quadrant colours depend on the frame index, so expectFrame can tell a frame
 * from its neighbours after a seek. Further tests check the 10-bit planes against known values for
 * red, and the error kinds for files that hold no readable video.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "media/MediaProbe.h"
#include "media/WriteVideo.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/VideoReader.h"
#include "support/TempDir.h"

namespace {

using mediatest::job;
using platform::media::MediaError;
using platform::media::PixelFormat;
using platform::media::VideoReader;

class VideoReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::media::setHardwareEncoders(false); }

  testsupport::TempDir dir_;
};

// Centre colour of quadrant q of a decoded BGRA frame.
mediatest::Colour centreOf(const platform::media::VideoFrame& f, int q) {
  // Quadrants count left to right, then top to bottom, as in quadrantFrame. For q = 3 at 320 × 180
  // the point is (240, 135), far from the edges, where compression mixes neighbouring colours.
  const int x = (q % 2) * f.width / 2 + f.width / 4;
  const int y = (q / 2) * f.height / 2 + f.height / 4;
  const std::uint8_t* p = f.row(y) + x * 4;
  // Stored as B, G, R, A; returned as R, G, B.
  return {p[2], p[1], p[0]};
}

// Holds for videos of 10 frames per second only. A tolerance of 6 absorbs coding loss yet
// separates neighbours: red in quadrant 0 is 40 in frame 0 and 77 in frame 1.
void expectFrame(const VideoReader::Frame& frame, int index) {
  SCOPED_TRACE("frame " + std::to_string(index));
  EXPECT_NEAR(frame.seconds, index / 10.0, 1e-6);
  for (int q = 0; q < 4; ++q) {
    const auto want = mediatest::quadrantColour(index, q);
    const auto got = centreOf(frame.picture, q);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 6) << "quadrant " << q;
  }
}

TEST_F(VideoReaderTest, FrameAtATimeMatchesTheFrameWrittenThen) {
  for (bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "hevc" : "h264");
    const auto file = dir_ / (hevc ? "h.mp4" : "a.mp4");
    mediatest::writeVideo(job(320, 180, 10, hevc), file, 25);
    auto reader = VideoReader::open(file, PixelFormat::bgra);
    EXPECT_EQ(reader->width(), 320);
    EXPECT_DOUBLE_EQ(reader->frameRate(), 10.0);
    EXPECT_DOUBLE_EQ(reader->duration(), 2.5);
    auto first = reader->next();
    ASSERT_TRUE(first);
    expectFrame(*first, 0);
    // Into the middle of a group of pictures, then backwards, then the last frame.
    for (int index : {13, 4, 24}) {
      // 24 has to come last in the list, because the check after the loop expects the reader to be
      // at the end.
      reader->seek(index / 10.0);
      auto frame = reader->next();
      ASSERT_TRUE(frame);
      expectFrame(*frame, index);
    }
    EXPECT_FALSE(reader->next()) << "frames after the last";
    // A start a quarter frame early still lands on that frame, as callers compute it.
    reader->seek((7 - 0.25) / 10.0);
    // The seek went to 0.675 s, between frame 6 at 0.6 s and frame 7 at 0.7 s; it also shows that
    // a reader which has reached the end can be used again.
    auto frame = reader->next();
    ASSERT_TRUE(frame);
    expectFrame(*frame, 7);
    frame = reader->next();
    ASSERT_TRUE(frame);
    expectFrame(*frame, 8);
  }
}

// 10-bit output keeps BT.709 limited range: pure red has luma 250 and Cr 960 (BT.601 would
// give a luma near 326).
TEST_F(VideoReaderTest, DecodesTo10BitWithBt709Coefficients) {
  for (bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "hevc" : "h264");
    const auto file = dir_ / "red.mp4";
    // The values are passed as parameters, which the coroutine copies into its own frame; captures
    // would live only as long as the lambda object.
    testsupport::runTask([](std::filesystem::path out, bool h) -> async::Task<void> {
      auto writer = co_await pagevideo::makeWriter(job(64, 64, 10, h), out);
      co_await writer->append(mediatest::flatFrame(64, 64, {255, 0, 0}), 0);
      co_await writer->finish(1);
    }(file, hevc));
    auto reader = VideoReader::open(file, PixelFormat::yuv420p10);
    auto frame = reader->next();
    ASSERT_TRUE(frame);
    const auto& f = frame->picture;
    ASSERT_EQ(f.format, PixelFormat::yuv420p10);
    // The chroma planes are half as wide and high, so the same spot is row 16, column 16 of 32. Cb
    // follows from 512 − 896 × 0.2126 / 1.8556, about 409.
    EXPECT_NEAR(f.y[32 * 64 + 32], 250, 6);
    EXPECT_NEAR(f.cb[16 * 32 + 16], 409, 6);
    EXPECT_NEAR(f.cr[16 * 32 + 16], 960, 6);
  }
}

TEST_F(VideoReaderTest, RefusesFilesItCannotRead) {
  const auto junk = dir_ / "junk.mp4";
  const auto wav = dir_ / "ton.wav";
  std::ofstream(junk) << "kein Video, nur Text";
  mediatest::writeSilentWav(wav);
  struct Row {
    std::filesystem::path file;
    MediaError::Kind kind;
    const char* text;
  };
  const Row rows[] = {
      {junk, MediaError::Kind::open, "Video lässt sich nicht"},
      {dir_ / "fehlt.mp4", MediaError::Kind::open, "Video lässt sich nicht öffnen"},
      {wav, MediaError::Kind::noVideo, "Video ohne Bild"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file.filename().string());
    try {
      VideoReader::open(r.file, PixelFormat::bgra);
      ADD_FAILURE() << "opened";
    } catch (const MediaError& e) {
      EXPECT_EQ(e.kind(), r.kind);
      // rfind from position 0 can match only at the start, so the text is a required beginning and
      // the message may go on after it.
      EXPECT_EQ(std::string(e.what()).rfind(r.text, 0), 0u) << e.what();
    }
  }
}

}  // namespace
