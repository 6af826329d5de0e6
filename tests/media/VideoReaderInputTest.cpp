// The reader against files it did not write: odd sizes and pixel formats, open groups of
// pictures, forged or changing sizes, several video streams. The files are made with the
// ffmpeg command-line tool.

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/media/EncoderSettings.h"
#include "platform/media/VideoReader.h"
#include "support/TempDir.h"

namespace {

using platform::media::MediaError;
using platform::media::PixelFormat;
using platform::media::VideoReader;

// Runs ffmpeg with `args` (inputs, codec options) writing `out`.
void ffmpeg(const std::string& args, const std::filesystem::path& out) {
  const std::string command =
      "ffmpeg -nostdin -v error -y " + args + " '" + out.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A mid-grey picture read back, whatever matrix and range the source used: BGRA near 128,
// 10-bit Y' near 502 and Cb, Cr near 512.
void expectGrey(const platform::media::VideoFrame& f) {
  if (f.format == PixelFormat::bgra) {
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(f.row(y)[x * 4 + c], 128, 10);
      }
    }
  } else {
    for (std::uint16_t v : f.y) EXPECT_NEAR(v, 502, 30);
    for (std::uint16_t v : f.cb) EXPECT_NEAR(v, 512, 16);
    for (std::uint16_t v : f.cr) EXPECT_NEAR(v, 512, 16);
  }
}

class VideoReaderInputTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
};

// The scaler writes whole vector widths per line; pictures a few pixels wide used to have it
// write past their planes.
TEST_F(VideoReaderInputTest, ConvertsTinyPicturesOfAnyFormatInsideTheirPlanes) {
  // Output options and file name of each source format.
  const std::pair<const char*, const char*> formats[] = {
      {"-c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv444p", "x264.mp4"},
      {"-c:v mjpeg -pix_fmt yuvj444p", "mjpeg.avi"},
      {"-c:v rawvideo -pix_fmt yuv420p", "yuv420p.nut"},
      {"-c:v rawvideo -pix_fmt yuv422p10le", "yuv422p10.nut"},
      {"-c:v rawvideo -pix_fmt yuv444p12le", "yuv444p12.nut"},
      {"-c:v rawvideo -pix_fmt nv12", "nv12.nut"},
      {"-c:v rawvideo -pix_fmt bgr24", "bgr24.nut"},
      {"-c:v rawvideo -pix_fmt gbrp10le", "gbrp10.nut"},
  };
  const std::pair<int, int> sizes[] = {{3, 5}, {1, 1}, {2, 7}, {9, 2}, {5, 1}, {64, 3}};
  // Two frames of mid grey as raw RGB for each size, encoded into every format in one run.
  auto fileOf = [&](int w, int h, const char* name) {
    return dir_ / (std::to_string(w) + "x" + std::to_string(h) + "-" + name);
  };
  std::string inputs, outputs;
  int input = 0;
  for (auto [w, h] : sizes) {
    const auto grey = fileOf(w, h, "grey.rgb");
    std::ofstream(grey, std::ios::binary) << std::string(std::size_t(w) * h * 3 * 2, '\x80');
    inputs += "-f rawvideo -pix_fmt rgb24 -s " + std::to_string(w) + "x" + std::to_string(h) +
              " -r 10 -i '" + grey.string() + "' ";
    for (auto [options, name] : formats) {
      outputs += "-map " + std::to_string(input) + " " + options + " '" +
                 fileOf(w, h, name).string() + "' ";
    }
    ++input;
  }
  ffmpeg(inputs + outputs + "-map 0 -f null", "-");
  for (auto [w, h] : sizes) {
    for (auto [options, name] : formats) {
      SCOPED_TRACE(fileOf(w, h, name).filename().string());
      for (PixelFormat format : {PixelFormat::yuv420p10, PixelFormat::bgra}) {
        auto reader = VideoReader::open(fileOf(w, h, name), format);
        auto frame = reader->next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->picture.width, w);
        EXPECT_EQ(frame->picture.height, h);
        expectGrey(frame->picture);
      }
    }
  }
}

// In an open group of pictures the frames shown just before a key frame are decoded after it
// and need the group before. A seek must start early enough to decode them.
TEST_F(VideoReaderInputTest, SeeksInOpenGopStreamsLandOnTheFrameAskedFor) {
  struct Source {
    const char* name;
    const char* codec;
  };
  // A key frame every 12 frames, three B-frames before each P-frame: a key frame lands at
  // 1.2 s with the frames of 0.9 to 1.1 s in front of it.
  const Source sources[] = {
      {"h264.mp4",
       "-c:v libx264 -preset ultrafast -g 12 -bf 3 -x264-params "
       "open-gop=1:keyint=12:min-keyint=12:scenecut=0:b-adapt=0:b-pyramid=normal"},
      {"hevc.mp4",
       "-c:v libx265 -preset ultrafast -tag:v hvc1 -x265-params log-level=error:open-gop=1:"
       "keyint=12:min-keyint=12:bframes=3:b-adapt=0:b-pyramid=1:scenecut=0"},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    ffmpeg(std::string("-f lavfi -i testsrc=size=64x64:rate=10:duration=3 ") + s.codec,
           dir_ / s.name);
    auto reader = VideoReader::open(dir_ / s.name, PixelFormat::bgra);
    for (int index = 0; index < 30; ++index) {
      reader->seek(index / 10.0);
      // The frame asked for and the ones after it, none left out.
      for (int k = index; k < std::min(index + 4, 30); ++k) {
        auto frame = reader->next();
        ASSERT_TRUE(frame) << "frame " << k << " after a seek to " << index;
        EXPECT_NEAR(frame->seconds, k / 10.0, 1e-6) << "after a seek to " << index;
      }
    }
  }
}

// A small file may announce a picture of gigabytes: refused before decoding, at the start or
// where the size changes.
TEST_F(VideoReaderInputTest, RefusesPicturesLargerThanTheWriterMakes) {
  const std::string x264 = " -c:v libx264 -preset ultrafast -f h264";
  ffmpeg("-f lavfi -i color=c=gray:size=4352x8192:rate=10:duration=0.1" + x264, dir_ / "tall.h264");
  ffmpeg("-f lavfi -i color=c=gray:size=8200x16:rate=10:duration=0.1" + x264, dir_ / "wide.h264");
  for (const char* name : {"tall.h264", "wide.h264"}) {
    SCOPED_TRACE(name);
    try {
      VideoReader::open(dir_ / name, PixelFormat::bgra);
      ADD_FAILURE() << "opened";
    } catch (const MediaError& e) {
      EXPECT_EQ(e.kind(), MediaError::Kind::unreadable);
      EXPECT_NE(std::string(e.what()).find("zu groß"), std::string::npos) << e.what();
    }
  }

  // 64 × 64 first, then the large pictures in the same stream.
  ffmpeg("-f lavfi -i testsrc=size=64x64:rate=10:duration=4" + x264, dir_ / "small.h264");
  for (const char* large : {"tall.h264", "wide.h264"}) {
    SCOPED_TRACE(large);
    const auto joined = dir_ / "switch.h264";
    {
      std::ofstream out(joined, std::ios::binary);
      out << std::ifstream(dir_ / "small.h264", std::ios::binary).rdbuf()
          << std::ifstream(dir_ / large, std::ios::binary).rdbuf();
    }
    auto reader = VideoReader::open(joined, PixelFormat::bgra);
    EXPECT_EQ(reader->width(), 64);
    int frames = 0;
    try {
      while (auto frame = reader->next()) {
        EXPECT_EQ(frame->picture.width, 64);
        EXPECT_EQ(frame->picture.height, 64);
        ++frames;
      }
      ADD_FAILURE() << "the change of size went unnoticed";
    } catch (const MediaError& e) {
      EXPECT_EQ(e.kind(), MediaError::Kind::decode);
    }
    EXPECT_LE(frames, 40);
  }
}

// Stitching joins the first video stream of each section; the reader reads the same one, even
// when a later stream is marked as the default.
TEST_F(VideoReaderInputTest, ReadsTheFirstVideoStream) {
  const auto file = dir_ / "two.mp4";
  ffmpeg(
      "-f lavfi -i color=c=red:size=64x48:rate=10:duration=0.3 "
      "-f lavfi -i color=c=blue:size=32x16:rate=10:duration=0.3 -map 0 -map 1 "
      "-c:v libx264 -preset ultrafast -disposition:v:0 0 -disposition:v:1 default",
      file);
  auto reader = VideoReader::open(file, PixelFormat::bgra);
  EXPECT_EQ(reader->width(), 64);
  EXPECT_EQ(reader->height(), 48);
  auto frame = reader->next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->picture.width, 64);
}

}  // namespace
