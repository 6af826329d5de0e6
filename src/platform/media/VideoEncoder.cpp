/*
 * Turns encoder settings into an opened FFmpeg encoder. openEncoder() checks the settings first,
 * then tries VAAPI if both the settings and the process-wide switch allow it, and falls back to
 * software. The hardware path reports failure by returning false, while the software path throws,
 * because nothing is left to try after it. Both share applyCommon(), so the stream has the same
 * timing, key frame distance and colour tags whichever encoder is chosen. hardwareEncoderUsable()
 * answers separately, from a device probe that is cached for each codec.
 */
#include "platform/media/VideoEncoder.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "async/Pools.h"
#include "platform/media/MediaError.h"
#include "platform/media/X265Params.h"

namespace platform::media {
namespace {

// Sets the fields that do not depend on the encoder. It must run before avcodec_open2, which reads
// them.
void applyCommon(AVCodecContext* c, const EncoderSettings& s, bool globalHeader) {
  c->width = s.width;
  c->height = s.height;
  // One tick lasts one frame, so a timestamp in this time base is a frame index: at 25 fps, tick
  // 50 is shown at 2 s.
  c->time_base = AVRational{1, s.fps};
  c->framerate = AVRational{s.fps, 1};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->bit_rate = s.bitRate;
  c->gop_size = s.keyFrameInterval;
  // The smallest distance equals the largest, which asks for key frames at a regular interval.
  c->keyint_min = s.keyFrameInterval;
  c->max_b_frames = 0;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  c->chroma_sample_location = AVCHROMA_LOC_LEFT;
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

OpenedEncoder openSoftware(const EncoderSettings& s, bool globalHeader) {
  // The codec also decides the bit depth: 10-bit 4:2:0 for HEVC, 8-bit 4:2:0 for H.264.
  const bool hevc = s.codec == Codec::hevc10;
  const char* name = hevc ? "libx265" : "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec)
    throw MediaError(MediaError::Kind::formatRefused, std::string("Encoder fehlt: ") + name);
  ff::CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c) throw MediaError(MediaError::Kind::formatRefused, "Encoder anlegen", AVERROR(ENOMEM));
  applyCommon(c.get(), s, globalHeader);
  c->pix_fmt = hevc ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  // x264 takes libavcodec's thread count, x265 its own thread pool size.
  const unsigned threads = s.threads > 0 ? unsigned(s.threads) : async::poolSizes().encoderThreads;
  c->thread_count = int(threads);
  AVDictionary* options = nullptr;
  if (hevc) {
    av_dict_set(&options, "preset", "fast", 0);
    av_dict_set(&options, "profile", "main10", 0);
    const std::string params = x265Params(s, threads);
    av_dict_set(&options, "x265-params", params.c_str(), 0);
  } else {
    av_dict_set(&options, "preset", "fast", 0);
    av_dict_set(&options, "profile", "high", 0);
    // Without scene cut detection x264 adds no key frames of its own between the regular ones, and
    // closed groups let decoding start cleanly at each of them.
    av_dict_set(&options, "x264-params", "scenecut=0:open-gop=0:bframes=0", 0);
  }
  int rc = avcodec_open2(c.get(), codec, &options);
  // avcodec_open2 leaves the options it did not use in the dictionary; freeing it before the check
  // keeps the throw below from leaking it.
  av_dict_free(&options);
  if (rc < 0) throw MediaError(MediaError::Kind::formatRefused, "Encoder öffnen", rc);
  OpenedEncoder out;
  out.softwareFormat = c->pix_fmt;
  out.context = std::move(c);
  out.name = name;
  return out;
}

// Looks for names that begin with "renderD": "renderD128" counts, "card0" does not. If /dev/dri
// cannot be read, the error code overload yields an end iterator, so the loop is skipped and the
// answer is false.
bool hasRenderNode() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// Null when the machine has no usable VAAPI encoder for these settings.
bool openHardware(const EncoderSettings& s, bool globalHeader, OpenedEncoder& out) {
  if (!hasRenderNode()) return false;
  const bool hevc = s.codec == Codec::hevc10;
  const char* name = hevc ? "hevc_vaapi" : "h264_vaapi";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return false;
  AVBufferRef* rawDevice = nullptr;
  if (av_hwdevice_ctx_create(&rawDevice, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
    return false;
  }
  ff::BufferPtr device(rawDevice);
  ff::BufferPtr frames(av_hwframe_ctx_alloc(device.get()));
  if (!frames) return false;
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  // The layout of the pictures inside the VAAPI surfaces, 10-bit or 8-bit; it is later reported as
  // softwareFormat.
  fc->sw_format = hevc ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
  fc->width = s.width;
  fc->height = s.height;
  fc->initial_pool_size = 16;
  if (av_hwframe_ctx_init(frames.get()) < 0) return false;
  ff::CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return false;
  applyCommon(c.get(), s, globalHeader);
  c->pix_fmt = AV_PIX_FMT_VAAPI;
  c->profile = hevc ? FF_PROFILE_HEVC_MAIN_10 : FF_PROFILE_H264_HIGH;
  // The codec context owns a reference of its own, so `frames` can still be moved to the caller
  // below. The pool has to be attached before avcodec_open2.
  c->hw_frames_ctx = av_buffer_ref(frames.get());
  if (!c->hw_frames_ctx) return false;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return false;
  out.softwareFormat = fc->sw_format;
  out.context = std::move(c);
  out.hardwareFrames = std::move(frames);
  out.name = name;
  return true;
}

std::atomic<bool> hardwareAllowed{true};

// Checks only that the encoder is compiled in and a VAAPI device opens; the device is closed again
// on return. Particular settings can still be refused by openHardware().
bool deviceOpens(const char* encoderName) {
  if (!hasRenderNode() || !avcodec_find_encoder_by_name(encoderName)) return false;
  AVBufferRef* rawDevice = nullptr;
  if (av_hwdevice_ctx_create(&rawDevice, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
    return false;
  }
  ff::BufferPtr device(rawDevice);
  return true;
}

}  // namespace

void setHardwareEncoders(bool allowed) { hardwareAllowed.store(allowed); }

// Each codec is probed at most once per process, on the first call that gets past the switch. The
// switch is read on each call, so turning it off and on again takes effect without a new probe.
bool hardwareEncoderUsable(Codec codec) {
  if (!hardwareAllowed.load()) return false;
  ff::quietLogging();
  if (codec == Codec::hevc10) {
    static const bool hevc = deviceOpens("hevc_vaapi");
    return hevc;
  }
  static const bool h264 = deviceOpens("h264_vaapi");
  return h264;
}

OpenedEncoder openEncoder(const EncoderSettings& settings, bool globalHeader) {
  ff::quietLogging();
  if (!settingsAcceptable(settings)) {
    throw MediaError(MediaError::Kind::formatRefused, "Videoformat nicht unterstützt");
  }
  OpenedEncoder encoder;
  // The switches are tested before openHardware(), so no device is touched when hardware is not
  // allowed.
  if (settings.allowHardware && hardwareAllowed.load() &&
      openHardware(settings, globalHeader, encoder)) {
    return encoder;
  }
  return openSoftware(settings, globalHeader);
}

bool settingsAcceptable(const EncoderSettings& s) {
  if (s.width < 16 || s.height < 16 || s.width > kMaxSide || s.height > kMaxSide) return false;
  // 4:2:0 stores one chroma sample for each 2 × 2 block of pixels, so both sides have to be even.
  if (s.width % 2 != 0 || s.height % 2 != 0) return false;
  // The product is formed in 64 bits, so it cannot overflow before the comparison.
  if (std::int64_t(s.width) * s.height > kMaxPixels) return false;
  if (s.fps < 1 || s.fps > kMaxFps) return false;
  if (s.bitRate <= 0 || s.keyFrameInterval < 1) return false;
  return true;
}

namespace ff {
// Sets FFmpeg's process-wide log level once, even when several threads arrive together; later
// calls do nothing.
void quietLogging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}
}  // namespace ff

}  // namespace platform::media
