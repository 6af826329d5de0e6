/*
 * Converts decoded YUV pictures to BGRx on the calling thread, into buffers from a pool of its
 * own. accept has to run first for each new set of caps: it decides whether the pictures are taken
 * and prepares the converter, the output caps and the pool that convert then uses for each buffer.
 * drop undoes that preparation before another accept, after a failed pool start and at
 * destruction.
 */
#include "platform/stage/FrameConverter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace platform::stage {

namespace {

// The decoders' usual outputs, with the same plane order on both sides.
constexpr std::pair<GstVideoFormat, media::YuvLayout> kFormats[] = {
    {GST_VIDEO_FORMAT_I420, media::YuvLayout::i420},
    {GST_VIDEO_FORMAT_NV12, media::YuvLayout::nv12},
    {GST_VIDEO_FORMAT_Y42B, media::YuvLayout::i422},
    {GST_VIDEO_FORMAT_Y444, media::YuvLayout::i444},
    {GST_VIDEO_FORMAT_I420_10LE, media::YuvLayout::i420p10},
    {GST_VIDEO_FORMAT_I422_10LE, media::YuvLayout::i422p10},
    {GST_VIDEO_FORMAT_Y444_10LE, media::YuvLayout::i444p10},
    {GST_VIDEO_FORMAT_P010_10LE, media::YuvLayout::p010},
};

// The matrices libswscale knows by name; any other is taken as BT.709.
constexpr std::pair<GstVideoColorMatrix, media::YuvMatrix> kMatrices[] = {
    {GST_VIDEO_COLOR_MATRIX_BT709, media::YuvMatrix::bt709},
    {GST_VIDEO_COLOR_MATRIX_BT601, media::YuvMatrix::bt601},
    {GST_VIDEO_COLOR_MATRIX_SMPTE240M, media::YuvMatrix::smpte240m},
    {GST_VIDEO_COLOR_MATRIX_FCC, media::YuvMatrix::fcc},
    {GST_VIDEO_COLOR_MATRIX_BT2020, media::YuvMatrix::bt2020},
};

// The value `key` has in `table`; none when the table lacks it.
template <typename Key, typename Value, std::size_t N>
std::optional<Value> valueOf(const std::pair<Key, Value> (&table)[N], Key key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// What one thread converts in time, in pixels a second (measured at about 1.5 ms for an
// 8-bit and 5 ms for a 10-bit 1080p picture): 2160p60 of 8 bits, 1080p60 of more. Beyond it
// the pipeline's converter, which spreads a picture over several threads, takes over.
constexpr double kPixelRate8Bit = 3840.0 * 2160 * 60;
constexpr double kPixelRateDeep = 1920.0 * 1080 * 60;

media::YuvMatrix matrixOf(const GstVideoColorimetry& c) {
  return valueOf(kMatrices, c.matrix).value_or(media::YuvMatrix::bt709);
}

}  // namespace

FrameConverter::FrameConverter() = default;

FrameConverter::~FrameConverter() { drop(); }

// Buffers still held downstream keep the pool alive; once it is inactive they are freed on their
// return instead of being kept for reuse.
void FrameConverter::drop() {
  if (pool_) gst_buffer_pool_set_active(pool_.get(), FALSE);
  pool_.reset();
  yuv_.reset();
  ready_ = false;
  outputCaps_.reset();
}

bool FrameConverter::accept(GstCaps* caps) {
  drop();
  GstVideoInfo in;
  if (!caps || !gst_video_info_from_caps(&in, caps) || GST_VIDEO_INFO_IS_INTERLACED(&in)) {
    return false;
  }
  const std::optional<media::YuvLayout> layout = valueOf(kFormats, GST_VIDEO_INFO_FORMAT(&in));
  if (!layout) return false;
  const int width = GST_VIDEO_INFO_WIDTH(&in), height = GST_VIDEO_INFO_HEIGHT(&in);
  // A missing or variable rate, such as 0/1, counts as 60 frames a second.
  const double fps = in.fps_n > 0 && in.fps_d > 0 ? double(in.fps_n) / in.fps_d : 60.0;
  const bool deep = GST_VIDEO_FORMAT_INFO_DEPTH(in.finfo, 0) > 8;
  // 1080p60 of 10 bits gives 1920 × 1080 × 60 = 124,416,000, exactly the limit, and is taken;
  // 2160p30 of 10 bits gives 248,832,000 and is refused.
  if (double(width) * height * fps > (deep ? kPixelRateDeep : kPixelRate8Bit)) return false;

  const bool fullRange = in.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  if (!yuv_.prepare(*layout, width, height, matrixOf(in.colorimetry), fullRange)) {
    return false;
  }

  GstVideoInfo out;
  // Setting the format resets the whole info, so the frame rate and pixel aspect ratio can be
  // carried over only afterwards.
  gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, width, height);
  out.fps_n = in.fps_n;
  out.fps_d = in.fps_d;
  out.par_n = in.par_n;
  out.par_d = in.par_d;
  outputCaps_.reset(gst_video_info_to_caps(&out));
  pool_ = async::GObjectPtr<GstBufferPool>::adopt(gst_video_buffer_pool_new());
  GstStructure* config = gst_buffer_pool_get_config(pool_.get());
  // At least 2 buffers and no upper limit (0), so acquiring does not wait for one to come back
  // from downstream.
  gst_buffer_pool_config_set_params(config, outputCaps_.get(), static_cast<guint>(out.size), 2, 0);
  // The pool takes ownership of config here, even on failure, so it is not freed.
  if (!gst_buffer_pool_set_config(pool_.get(), config) ||
      !gst_buffer_pool_set_active(pool_.get(), TRUE)) {
    drop();
    return false;
  }
  in_ = in;
  out_ = out;
  ready_ = true;
  return true;
}

GstBuffer* FrameConverter::convert(GstBuffer* buffer) {
  if (!pool_ || !ready_) return nullptr;
  GstBuffer* made = nullptr;
  if (gst_buffer_pool_acquire_buffer(pool_.get(), &made, nullptr) != GST_FLOW_OK) return nullptr;
  // From here the buffer goes back to the pool on an early return; release at the end hands it to
  // the caller.
  BufferPtr converted(made);
  GstVideoFrame source, target;
  if (!gst_video_frame_map(&source, &in_, buffer, GST_MAP_READ)) return nullptr;
  if (!gst_video_frame_map(&target, &out_, converted.get(), GST_MAP_WRITE)) {
    gst_video_frame_unmap(&source);
    return nullptr;
  }
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  // Strides come from the mapped frame, not from in_, since a decoder may pad its rows and
  // describe that in the buffer's video meta.
  for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&source) && i < 4; ++i) {
    planes[i] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&source, i));
    strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&source, i);
  }
  yuv_.convert(planes, strides, static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&target, 0)),
               GST_VIDEO_FRAME_PLANE_STRIDE(&target, 0));
  // A mapped frame holds a reference to its buffer, and copying the flags and times needs a buffer
  // with a single owner, so the target is unmapped first.
  gst_video_frame_unmap(&target);
  gst_video_frame_unmap(&source);
  gst_buffer_copy_into(converted.get(), buffer,
                       GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
                       static_cast<gsize>(-1));
  return converted.release();
}

}  // namespace platform::stage
