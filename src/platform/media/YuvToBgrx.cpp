/*
 * Builds a libswscale converter for one kind of picture and then runs pictures through it.
 * `prepare` looks the layout and matrix up in two tables and stores the context with its height,
 * and `convert` works from that stored state. Without a successful `prepare` there is no context,
 * and `convert` returns leaving the target untouched.
 */
#include "platform/media/YuvToBgrx.h"

#include <cstddef>
#include <optional>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::media {

namespace {

// Each layout's pixel format in libswscale.
constexpr std::pair<YuvLayout, AVPixelFormat> kFormats[] = {
    {YuvLayout::i420, AV_PIX_FMT_YUV420P},        {YuvLayout::nv12, AV_PIX_FMT_NV12},
    {YuvLayout::i422, AV_PIX_FMT_YUV422P},        {YuvLayout::i444, AV_PIX_FMT_YUV444P},
    {YuvLayout::i420p10, AV_PIX_FMT_YUV420P10LE}, {YuvLayout::i422p10, AV_PIX_FMT_YUV422P10LE},
    {YuvLayout::i444p10, AV_PIX_FMT_YUV444P10LE}, {YuvLayout::p010, AV_PIX_FMT_P010LE},
};

// Each matrix's coefficients in libswscale.
constexpr std::pair<YuvMatrix, int> kColourspaces[] = {
    {YuvMatrix::bt709, SWS_CS_ITU709},        {YuvMatrix::bt601, SWS_CS_ITU601},
    {YuvMatrix::smpte240m, SWS_CS_SMPTE240M}, {YuvMatrix::fcc, SWS_CS_FCC},
    {YuvMatrix::bt2020, SWS_CS_BT2020},
};

// The value `key` has in `table`; none when the table lacks it.
template <typename Key, typename Value, std::size_t N>
std::optional<Value> valueOf(const std::pair<Key, Value> (&table)[N], Key key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

struct SwsFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};

}  // namespace

// The height is kept because sws_scale needs the number of rows and `convert` is not given it.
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
  // Dropped first, so that a failure below cannot leave the converter of the previous kind of
  // picture in use.
  reset();
  const std::optional<AVPixelFormat> av = valueOf(kFormats, layout);
  if (!av) return false;
  SwsContext* made = sws_getContext(width, height, *av, width, height, AV_PIX_FMT_BGR0,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!made) return false;
  impl_->sws.reset(made);
  impl_->height = height;
  // The target is full range (the 1 after its coefficients). Brightness 0 with contrast and
  // saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the picture unadjusted. A
  // matrix missing from the table would convert as BT.709.
  sws_setColorspaceDetails(
      made, sws_getCoefficients(valueOf(kColourspaces, matrix).value_or(SWS_CS_ITU709)),
      fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  return true;
}

void YuvToBgrx::convert(const std::uint8_t* const planes[4], const int strides[4],
                        std::uint8_t* target, int targetStride) const {
  if (!impl_->sws) return;
  // BGRx is packed into one plane, so the other three entries stay null with stride 0.
  std::uint8_t* targetPlanes[4] = {target};
  int targetStrides[4] = {targetStride};
  sws_scale(impl_->sws.get(), planes, strides, 0, impl_->height, targetPlanes, targetStrides);
}

}  // namespace platform::media
