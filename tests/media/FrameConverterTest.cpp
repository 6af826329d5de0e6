// Converting an area's picture between BGRA and 10-bit 4:2:0 the way the writer and the reader
// do, at sizes whose rows are no multiple of the scaler's vectors.

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/media/FrameConverter.h"
#include "platform/media/MediaError.h"

namespace {

using platform::media::FrameConverter;
using platform::media::MediaError;
using platform::media::PixelFormat;
using platform::media::VideoFrame;

// Four flat quarters: white, red, green and a dark blue.
VideoFrame quarters(int width, int height) {
  VideoFrame f = VideoFrame::make(PixelFormat::bgra, width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int q = (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
      static const std::uint8_t colours[4][3] = {
          {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {90, 20, 10}};
      std::uint8_t* p = f.row(y) + std::size_t(x) * 4;
      p[0] = colours[q][0];
      p[1] = colours[q][1];
      p[2] = colours[q][2];
      p[3] = 255;
    }
  }
  return f;
}

TEST(FrameConverter, AreaPicturesGoThereAndBackAtAnyEvenSize) {
  for (const auto& [w, h] : {std::pair{282, 146}, std::pair{66, 34}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const VideoFrame source = quarters(w, h);
    VideoFrame ten = VideoFrame::make(PixelFormat::yuv420p10, w, h);
    VideoFrame back = VideoFrame::make(PixelFormat::bgra, w, h);
    FrameConverter(PixelFormat::bgra, PixelFormat::yuv420p10, w, h).convert(source, ten);
    FrameConverter(PixelFormat::yuv420p10, PixelFormat::bgra, w, h).convert(ten, back);
    // White is luma 940 in 10-bit limited range.
    EXPECT_NEAR(ten.y[0], 940, 2);
    // Inside each quarter (away from the chroma edges) the colour comes back.
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}}) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(back.row(y)[x * 4 + c], source.row(y)[x * 4 + c], 3)
            << x << "," << y << " Kanal " << c;
      }
    }
  }
}

TEST(FrameConverter, RefusesOddSizesAndFramesThatDoNotFit) {
  EXPECT_THROW(FrameConverter(PixelFormat::bgra, PixelFormat::yuv420p10, 281, 146), MediaError);
  FrameConverter converter(PixelFormat::bgra, PixelFormat::yuv420p10, 64, 32);
  VideoFrame ten = VideoFrame::make(PixelFormat::yuv420p10, 64, 32);
  VideoFrame small = quarters(32, 32);
  EXPECT_THROW(converter.convert(small, ten), MediaError);
  VideoFrame cut = quarters(64, 32);
  cut.bgra.resize(100);
  EXPECT_THROW(converter.convert(cut, ten), MediaError);
}

}  // namespace
