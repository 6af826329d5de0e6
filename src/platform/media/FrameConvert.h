#pragma once

// Colour conversion between VideoFrame and AVFrame through libswscale, always with BT.709
// coefficients: RGB is full range, Y'CbCr limited range. For the .cpp files of this folder.

#include "platform/media/FFmpegPtr.h"
#include "platform/media/VideoFrame.h"

namespace platform::media {

AVPixelFormat avFormatOf(PixelFormat format);

// A scaler from sw × sh pixels of `src` to dw × dh of `dst`, BT.709 both ways, accurate rounding
// and full chroma. Throws MediaError (formatRefused).
ff::SwsPtr makeScaler(int sw, int sh, AVPixelFormat src, int dw, int dh, AVPixelFormat dst);
// Pointers and strides of a tightly packed VideoFrame.
void planesOf(const VideoFrame& f, const std::uint8_t* data[4], int stride[4]);

// Converts frames of one size and format into AVFrames of `dstFormat`; keeps its scaler.
class ToAVFrame {
 public:
  ToAVFrame(int width, int height, AVPixelFormat dstFormat)
      : w_(width), h_(height), dst_(dstFormat) {}
  // Writes `src` into `dst` (already allocated with the target format and size).
  void convert(const VideoFrame& src, AVFrame* dst);

 private:
  int w_;
  int h_;
  AVPixelFormat dst_;
  PixelFormat srcFormat_ = PixelFormat::bgra;
  ff::SwsPtr sws_;
};

// Converts decoded AVFrames (any size, any Y'CbCr format) into VideoFrames of one format at
// the decoded size.
class FromAVFrame {
 public:
  explicit FromAVFrame(PixelFormat out) : out_(out) {}
  VideoFrame convert(const AVFrame* src);

 private:
  PixelFormat out_;
  int w_ = 0;
  int h_ = 0;
  int srcFormat_ = -1;
  ff::SwsPtr sws_;
  ff::FramePtr padded_;  // scaler output for sizes whose packed lines it would overrun
};

}  // namespace platform::media
