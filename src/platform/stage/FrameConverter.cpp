#include "platform/stage/FrameConverter.h"

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::stage {

namespace {

struct FormatPair {
  GstVideoFormat gst;
  AVPixelFormat av;
};

// The decoders' usual outputs, with the same plane order on both sides.
constexpr FormatPair kFormats[] = {
    {GST_VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P},
    {GST_VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12},
    {GST_VIDEO_FORMAT_Y42B, AV_PIX_FMT_YUV422P},
    {GST_VIDEO_FORMAT_Y444, AV_PIX_FMT_YUV444P},
    {GST_VIDEO_FORMAT_I420_10LE, AV_PIX_FMT_YUV420P10LE},
    {GST_VIDEO_FORMAT_I422_10LE, AV_PIX_FMT_YUV422P10LE},
    {GST_VIDEO_FORMAT_Y444_10LE, AV_PIX_FMT_YUV444P10LE},
    {GST_VIDEO_FORMAT_P010_10LE, AV_PIX_FMT_P010LE},
};

// What one thread converts in time, in pixels a second (measured at about 1.5 ms for an
// 8-bit and 5 ms for a 10-bit 1080p picture): 2160p60 of 8 bits, 1080p60 of more. Beyond it
// the pipeline's converter, which spreads a picture over several threads, takes over.
constexpr double kPixelRate8Bit = 3840.0 * 2160 * 60;
constexpr double kPixelRateDeep = 1920.0 * 1080 * 60;

int colourspaceOf(const GstVideoColorimetry& c) {
  switch (c.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT601:
      return SWS_CS_ITU601;
    case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case GST_VIDEO_COLOR_MATRIX_FCC:
      return SWS_CS_FCC;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU709;
  }
}

}  // namespace

void FrameConverter::SwsFree::operator()(SwsContext* c) const { sws_freeContext(c); }

FrameConverter::FrameConverter() = default;

FrameConverter::~FrameConverter() { drop(); }

void FrameConverter::drop() {
  if (pool_) gst_buffer_pool_set_active(pool_.get(), FALSE);
  pool_.reset();
  sws_.reset();
  outputCaps_.reset();
}

bool FrameConverter::accept(GstCaps* caps) {
  drop();
  GstVideoInfo in;
  if (!caps || !gst_video_info_from_caps(&in, caps) || GST_VIDEO_INFO_IS_INTERLACED(&in)) {
    return false;
  }
  AVPixelFormat av = AV_PIX_FMT_NONE;
  for (const auto& pair : kFormats) {
    if (pair.gst == GST_VIDEO_INFO_FORMAT(&in)) av = pair.av;
  }
  if (av == AV_PIX_FMT_NONE) return false;
  const int width = GST_VIDEO_INFO_WIDTH(&in), height = GST_VIDEO_INFO_HEIGHT(&in);
  const double fps = in.fps_n > 0 && in.fps_d > 0 ? double(in.fps_n) / in.fps_d : 60.0;
  const bool deep = GST_VIDEO_FORMAT_INFO_DEPTH(in.finfo, 0) > 8;
  if (double(width) * height * fps > (deep ? kPixelRateDeep : kPixelRate8Bit)) return false;

  SwsContext* made = sws_getContext(width, height, av, width, height, AV_PIX_FMT_BGR0, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
  if (!made) return false;
  sws_.reset(made);
  const bool fullRange = in.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(colourspaceOf(in.colorimetry)),
                           fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                           1 << 16);

  GstVideoInfo out;
  gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, width, height);
  out.fps_n = in.fps_n;
  out.fps_d = in.fps_d;
  out.par_n = in.par_n;
  out.par_d = in.par_d;
  outputCaps_.reset(gst_video_info_to_caps(&out));
  pool_ = async::GObjectPtr<GstBufferPool>::adopt(gst_video_buffer_pool_new());
  GstStructure* config = gst_buffer_pool_get_config(pool_.get());
  gst_buffer_pool_config_set_params(config, outputCaps_.get(), static_cast<guint>(out.size), 2, 0);
  if (!gst_buffer_pool_set_config(pool_.get(), config) ||
      !gst_buffer_pool_set_active(pool_.get(), TRUE)) {
    drop();
    return false;
  }
  in_ = in;
  out_ = out;
  return true;
}

GstBuffer* FrameConverter::convert(GstBuffer* buffer) {
  if (!pool_) return nullptr;
  GstBuffer* made = nullptr;
  if (gst_buffer_pool_acquire_buffer(pool_.get(), &made, nullptr) != GST_FLOW_OK) return nullptr;
  BufferPtr converted(made);
  GstVideoFrame source, target;
  if (!gst_video_frame_map(&source, &in_, buffer, GST_MAP_READ)) return nullptr;
  if (!gst_video_frame_map(&target, &out_, converted.get(), GST_MAP_WRITE)) {
    gst_video_frame_unmap(&source);
    return nullptr;
  }
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&source) && i < 4; ++i) {
    planes[i] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&source, i));
    strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&source, i);
  }
  std::uint8_t* targetPlane[4] = {
      static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&target, 0))};
  int targetStride[4] = {GST_VIDEO_FRAME_PLANE_STRIDE(&target, 0)};
  sws_scale(sws_.get(), planes, strides, 0, GST_VIDEO_INFO_HEIGHT(&in_), targetPlane, targetStride);
  gst_video_frame_unmap(&target);
  gst_video_frame_unmap(&source);
  gst_buffer_copy_into(converted.get(), buffer,
                       GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
                       static_cast<gsize>(-1));
  return converted.release();
}

}  // namespace platform::stage
