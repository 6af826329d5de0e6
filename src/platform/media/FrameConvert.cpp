/*
 * Moves pictures between tightly packed frames and FFmpeg frames, in both directions. Each
 * converter builds its scaler on first use and replaces it when the incoming format changes, or on
 * the decoding side also the size. Both describe packed memory through planesOf, which hands out
 * borrowed pointers. Line padding is the main concern: packed lines have none, so decoded output
 * may need a detour through a padded buffer.
 */
#include "platform/media/FrameConvert.h"

#include <algorithm>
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
  // The last three values are neutral: brightness 0, and contrast and saturation 1.0 in 16.16
  // fixed point, which is 65536.
  sws_setColorspaceDetails(sws, coefficients, srcFull ? 1 : 0, coefficients, dstFull ? 1 : 0, 0,
                           1 << 16, 1 << 16);
}

bool isRgb(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

ff::SwsPtr makeScaler(int sw, int sh, AVPixelFormat src, int dw, int dh, AVPixelFormat dst) {
  ff::SwsPtr sws(
      sws_getContext(sw, sh, src, dw, dh, dst,
                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                     nullptr, nullptr, nullptr));
  if (!sws) throw MediaError(MediaError::Kind::formatRefused, "Farbumwandlung nicht möglich");
  // The range follows from the format alone: RGB counts as full, everything else as limited. White
  // in BGRA, 255, thus becomes luma 940 in 10 bits, not 1023.
  useBt709(sws.get(), isRgb(src), isRgb(dst));
  return sws;
}

// Pointers and strides of a tightly packed VideoFrame.
void planesOf(const VideoFrame& f, const std::uint8_t* data[4], int stride[4]) {
  // libswscale expects four entries, and the copy loops stop at the first null plane, so unused
  // ones must be cleared.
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
    // Strides are in bytes, two per 10-bit sample: a width of 1920 gives 3840 for luma and, with
    // 960 chroma samples, 1920 for each chroma plane. As BGRA it would be 7680.
    stride[0] = f.width * 2;
    stride[1] = stride[2] = f.chromaWidth() * 2;
  }
}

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
  // The null test is needed for the first picture: srcFormat_ starts as bgra, so comparing formats
  // alone would miss a missing scaler.
  if (!sws_ || srcFormat_ != src.format) {
    sws_ = makeScaler(w_, h_, avFormatOf(src.format), w_, h_, dst_);
    srcFormat_ = src.format;
  }
  sws_scale(sws_.get(), data, stride, 0, h_, dst->data, dst->linesize);
}

VideoFrame FromAVFrame::convert(const AVFrame* src) {
  auto srcFormat = static_cast<AVPixelFormat>(src->format);
  // A stream may change size or format between frames. The padded buffer is dropped along with the
  // scaler, because its dimensions depend on the same size.
  if (!sws_ || w_ != src->width || h_ != src->height || srcFormat_ != src->format) {
    sws_ =
        makeScaler(src->width, src->height, srcFormat, src->width, src->height, avFormatOf(out_));
    w_ = src->width;
    h_ = src->height;
    srcFormat_ = src->format;
    padded_.reset();
  }
  VideoFrame out = VideoFrame::make(out_, src->width, src->height);
  const std::uint8_t* cdata[4];
  int stride[4];
  planesOf(out, cdata, stride);
  std::uint8_t* data[4] = {const_cast<std::uint8_t*>(cdata[0]), const_cast<std::uint8_t*>(cdata[1]),
                           const_cast<std::uint8_t*>(cdata[2]), nullptr};
  // The scaler writes whole vectors: up to 64 bytes at a time from the start of each line. A
  // packed plane whose lines are whole multiples of that takes its output directly; any other
  // goes through a frame with padded lines and is copied out.
  const bool direct = std::all_of(stride, stride + 4, [](int s) { return s % 64 == 0; });
  if (direct) {
    sws_scale(sws_.get(), src->data, src->linesize, 0, src->height, data, stride);
    return out;
  }
  if (!padded_) {
    padded_.reset(av_frame_alloc());
    if (!padded_) throw MediaError(MediaError::Kind::decode, "Speicher", AVERROR(ENOMEM));
    padded_->format = avFormatOf(out_);
    padded_->width = src->width;
    padded_->height = src->height;
    const int rc = av_frame_get_buffer(padded_.get(), 64);
    if (rc < 0) {
      // Otherwise the next call would find a frame without buffers and take it for ready.
      padded_.reset();
      throw MediaError(MediaError::Kind::decode, "Speicher", rc);
    }
  }
  sws_scale(sws_.get(), src->data, src->linesize, 0, src->height, padded_->data, padded_->linesize);
  for (int i = 0; i < 3 && data[i]; ++i) {
    const int rows = i == 0 ? out.height : out.chromaHeight();
    // Only the packed line length is copied, so the padding stays behind.
    av_image_copy_plane(data[i], stride[i], padded_->data[i], padded_->linesize[i], stride[i],
                        rows);
  }
  return out;
}

}  // namespace platform::media
