#include "platform/media/YuvToBgrx.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::media {

namespace {

AVPixelFormat avFormatOf(YuvLayout layout) {
  switch (layout) {
    case YuvLayout::i420:
      return AV_PIX_FMT_YUV420P;
    case YuvLayout::nv12:
      return AV_PIX_FMT_NV12;
    case YuvLayout::i422:
      return AV_PIX_FMT_YUV422P;
    case YuvLayout::i444:
      return AV_PIX_FMT_YUV444P;
    case YuvLayout::i420p10:
      return AV_PIX_FMT_YUV420P10LE;
    case YuvLayout::i422p10:
      return AV_PIX_FMT_YUV422P10LE;
    case YuvLayout::i444p10:
      return AV_PIX_FMT_YUV444P10LE;
    case YuvLayout::p010:
      return AV_PIX_FMT_P010LE;
  }
  return AV_PIX_FMT_NONE;
}

int colourspaceOf(YuvMatrix matrix) {
  switch (matrix) {
    case YuvMatrix::bt601:
      return SWS_CS_ITU601;
    case YuvMatrix::smpte240m:
      return SWS_CS_SMPTE240M;
    case YuvMatrix::fcc:
      return SWS_CS_FCC;
    case YuvMatrix::bt2020:
      return SWS_CS_BT2020;
    case YuvMatrix::bt709:
      break;
  }
  return SWS_CS_ITU709;
}

struct SwsFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};

}  // namespace

struct YuvToBgrx::Impl {
  std::unique_ptr<SwsContext, SwsFree> sws;
  int height = 0;
};

YuvToBgrx::YuvToBgrx() : impl_(std::make_unique<Impl>()) {}
YuvToBgrx::~YuvToBgrx() = default;

void YuvToBgrx::reset() {
  impl_->sws.reset();
  impl_->height = 0;
}

bool YuvToBgrx::prepare(YuvLayout layout, int width, int height, YuvMatrix matrix, bool fullRange) {
  reset();
  const AVPixelFormat av = avFormatOf(layout);
  if (av == AV_PIX_FMT_NONE) return false;
  SwsContext* made = sws_getContext(width, height, av, width, height, AV_PIX_FMT_BGR0, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
  if (!made) return false;
  impl_->sws.reset(made);
  impl_->height = height;
  sws_setColorspaceDetails(made, sws_getCoefficients(colourspaceOf(matrix)), fullRange ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  return true;
}

void YuvToBgrx::convert(const std::uint8_t* const planes[4], const int strides[4],
                        std::uint8_t* target, int targetStride) const {
  if (!impl_->sws) return;
  std::uint8_t* targetPlanes[4] = {target};
  int targetStrides[4] = {targetStride};
  sws_scale(impl_->sws.get(), planes, strides, 0, impl_->height, targetPlanes, targetStrides);
}

}  // namespace platform::media
