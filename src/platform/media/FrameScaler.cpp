/*
 * Wraps one libswscale context for a fixed pair of picture sizes. The constructor builds it once,
 * and scale() checks both frames against the stored sizes before it runs the whole picture through
 * that context.
 */
#include "platform/media/FrameScaler.h"

#include "platform/media/FFmpegPtr.h"
#include "platform/media/MediaError.h"

namespace platform::media {

struct FrameScaler::Impl {
  int sw, sh, dw, dh;
  ff::SwsPtr sws;
};

FrameScaler::FrameScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : impl_(std::make_unique<Impl>()) {
  impl_->sw = srcWidth;
  impl_->sh = srcHeight;
  impl_->dw = dstWidth;
  impl_->dh = dstHeight;
  const int flags = srcWidth == dstWidth ? SWS_POINT : (SWS_BICUBIC | SWS_ACCURATE_RND);
  impl_->sws.reset(sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGRA, dstWidth, dstHeight,
                                  AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr));
  if (!impl_->sws) throw MediaError(MediaError::Kind::formatRefused, "Skalierung nicht möglich");
}

FrameScaler::~FrameScaler() = default;

void FrameScaler::scale(const VideoFrame& src, VideoFrame& dst) {
  // sws_scale gets bare pointers and strides and takes the picture sizes from the context, so a
  // frame of another size would be read or written out of bounds.
  if (src.format != PixelFormat::bgra || dst.format != PixelFormat::bgra ||
      src.width != impl_->sw || src.height != impl_->sh || dst.width != impl_->dw ||
      dst.height != impl_->dh) {
    throw MediaError(MediaError::Kind::formatRefused, "Skalierung: falsche Bildgröße");
  }
  const std::uint8_t* in[4] = {src.bgra.data(), nullptr, nullptr, nullptr};
  // BGRA is packed into a single plane, so the other three entries stay empty; a 1920 pixel row
  // has a stride of 7680 bytes.
  const int inStride[4] = {src.width * 4, 0, 0, 0};
  std::uint8_t* out[4] = {dst.bgra.data(), nullptr, nullptr, nullptr};
  const int outStride[4] = {dst.width * 4, 0, 0, 0};
  sws_scale(impl_->sws.get(), in, inStride, 0, src.height, out, outStride);
}

}  // namespace platform::media
