#include "platform/media/FrameConvert.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/MediaError.h"

namespace platform::media {
namespace {

// libswscale converts with BT.601 unless told otherwise.
void useBt709(SwsContext* sws, bool srcFull, bool dstFull) {
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, coefficients, srcFull ? 1 : 0, coefficients, dstFull ? 1 : 0, 0,
                           1 << 16, 1 << 16);
}

bool isRgb(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

ff::SwsPtr makeScaler(int sw, int sh, AVPixelFormat src, int dw, int dh, AVPixelFormat dst) {
  ff::SwsPtr sws(
      sws_getContext(sw, sh, src, dw, dh, dst,
                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                     nullptr, nullptr, nullptr));
  if (!sws) throw MediaError(MediaError::Kind::formatRefused, "Farbumwandlung nicht möglich");
  useBt709(sws.get(), isRgb(src), isRgb(dst));
  return sws;
}

// Pointers and strides of a tightly packed VideoFrame.
void planesOf(const VideoFrame& f, const std::uint8_t* data[4], int stride[4]) {
  for (int i = 0; i < 4; ++i) {
    data[i] = nullptr;
    stride[i] = 0;
  }
  if (f.format == PixelFormat::bgra) {
    data[0] = f.bgra.data();
    stride[0] = f.width * 4;
  } else {
    data[0] = reinterpret_cast<const std::uint8_t*>(f.y.data());
    data[1] = reinterpret_cast<const std::uint8_t*>(f.cb.data());
    data[2] = reinterpret_cast<const std::uint8_t*>(f.cr.data());
    stride[0] = f.width * 2;
    stride[1] = stride[2] = f.chromaWidth() * 2;
  }
}

}  // namespace

AVPixelFormat avFormatOf(PixelFormat format) {
  return format == PixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P10LE;
}

void ToAVFrame::convert(const VideoFrame& src, AVFrame* dst) {
  if (src.width != w_ || src.height != h_) {
    throw MediaError(MediaError::Kind::encode, "Bild hat eine andere Größe als das Video");
  }
  const std::uint8_t* data[4];
  int stride[4];
  planesOf(src, data, stride);
  if (src.format == PixelFormat::yuv420p10 && dst_ == AV_PIX_FMT_YUV420P10LE) {
    // Already in the encoder's format: a plain copy.
    av_image_copy(dst->data, dst->linesize, data, stride, dst_, w_, h_);
    return;
  }
  if (!sws_ || srcFormat_ != src.format) {
    sws_ = makeScaler(w_, h_, avFormatOf(src.format), w_, h_, dst_);
    srcFormat_ = src.format;
  }
  sws_scale(sws_.get(), data, stride, 0, h_, dst->data, dst->linesize);
}

VideoFrame FromAVFrame::convert(const AVFrame* src) {
  auto srcFormat = static_cast<AVPixelFormat>(src->format);
  if (!sws_ || w_ != src->width || h_ != src->height || srcFormat_ != src->format) {
    sws_ =
        makeScaler(src->width, src->height, srcFormat, src->width, src->height, avFormatOf(out_));
    w_ = src->width;
    h_ = src->height;
    srcFormat_ = src->format;
  }
  VideoFrame out = VideoFrame::make(out_, src->width, src->height);
  const std::uint8_t* cdata[4];
  int stride[4];
  planesOf(out, cdata, stride);
  std::uint8_t* data[4] = {const_cast<std::uint8_t*>(cdata[0]), const_cast<std::uint8_t*>(cdata[1]),
                           const_cast<std::uint8_t*>(cdata[2]), nullptr};
  sws_scale(sws_.get(), src->data, src->linesize, 0, src->height, data, stride);
  return out;
}

}  // namespace platform::media
