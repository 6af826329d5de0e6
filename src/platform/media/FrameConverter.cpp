/*
 * Converts pictures of one fixed size through a scaler and two padded buffers, all created in the
 * constructor. A conversion copies the packed source into the first buffer, scales into the second
 * and copies that into the packed destination. Since every call reuses these buffers, calls on one
 * object must not overlap.
 */
#include "platform/media/FrameConverter.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include "platform/media/FrameConvert.h"
#include "platform/media/MediaError.h"

namespace platform::media {
namespace {

ff::FramePtr paddedFrame(PixelFormat format, int width, int height) {
  ff::FramePtr frame(av_frame_alloc());
  if (!frame) throw MediaError(MediaError::Kind::formatRefused, "Speicher", AVERROR(ENOMEM));
  frame->format = avFormatOf(format);
  frame->width = width;
  frame->height = height;
  const int rc = av_frame_get_buffer(frame.get(), 64);
  if (rc < 0) throw MediaError(MediaError::Kind::formatRefused, "Speicher", rc);
  return frame;
}

}  // namespace

struct FrameConverter::Impl {
  PixelFormat from;
  PixelFormat to;
  int width;
  int height;
  ff::SwsPtr sws;
  // The scaler reads and writes whole vectors from each line's start: the picture goes through
  // frames with lines padded for that, in and out.
  ff::FramePtr paddedIn;
  ff::FramePtr padded;
};

FrameConverter::FrameConverter(PixelFormat from, PixelFormat to, int width, int height)
    : impl_(std::make_unique<Impl>()) {
  // 4:2:0 keeps one chroma sample for each 2 × 2 pixels, hence even sides. The rule holds for any
  // pair of formats.
  if (width <= 0 || height <= 0 || width % 2 || height % 2) {
    throw MediaError(MediaError::Kind::formatRefused, "Farbumwandlung nicht möglich");
  }
  impl_->from = from;
  impl_->to = to;
  impl_->width = width;
  impl_->height = height;
  impl_->sws = makeScaler(width, height, avFormatOf(from), width, height, avFormatOf(to));
  impl_->paddedIn = paddedFrame(from, width, height);
  impl_->padded = paddedFrame(to, width, height);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
FrameConverter::~FrameConverter() = default;

int FrameConverter::width() const { return impl_->width; }
int FrameConverter::height() const { return impl_->height; }

void FrameConverter::convert(const VideoFrame& src, VideoFrame& dst) {
  const Impl& d = *impl_;
  auto fits = [&d](const VideoFrame& f, PixelFormat format) {
    return f.format == format && f.width == d.width && f.height == d.height && f.complete();
  };
  // Checked before any raw pointer is used: the copies below go by the converter's size and never
  // look at the frames' buffer lengths.
  if (!fits(src, d.from) || !fits(dst, d.to)) {
    throw MediaError(MediaError::Kind::formatRefused, "Farbumwandlung: Bild passt nicht");
  }
  const std::uint8_t* in[4];
  int inStride[4];
  planesOf(src, in, inStride);
  // Lines move from packed to padded spacing: 50 BGRA pixels take 200 bytes packed, but at least
  // 256 here.
  av_image_copy(d.paddedIn->data, d.paddedIn->linesize, in, inStride, avFormatOf(d.from), d.width,
                d.height);
  sws_scale(d.sws.get(), d.paddedIn->data, d.paddedIn->linesize, 0, d.height, d.padded->data,
            d.padded->linesize);
  const std::uint8_t* out[4];
  int outStride[4];
  planesOf(dst, out, outStride);
  for (int i = 0; i < 3 && out[i]; ++i) {
    const int rows = i == 0 ? dst.height : dst.chromaHeight();
    av_image_copy_plane(const_cast<std::uint8_t*>(out[i]), outStride[i], d.padded->data[i],
                        d.padded->linesize[i], outStride[i], rows);
  }
}

}  // namespace platform::media
