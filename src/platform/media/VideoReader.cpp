#include "platform/media/VideoReader.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "async/Pools.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/FFmpegPtr.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/VideoInput.h"

namespace platform::media {

using Kind = MediaError::Kind;

namespace {

// How many times a seek may step back one more key frame before it gives up.
constexpr int kSeekAttempts = 16;

std::string sizeText(int width, int height) {
  return std::to_string(width) + " × " + std::to_string(height);
}

}  // namespace

// The FFmpeg side of one reader.
class ReaderSession {
 public:
  ReaderSession(const std::filesystem::path& file, PixelFormat format) : convert_(format) {
    ff::quietLogging();
    VideoInput in = openVideoInput(file, "Video");
    input_ = std::move(in.input);
    stream_ = in.stream;
    const int w = stream_->codecpar->width;
    const int h = stream_->codecpar->height;
    if (w <= 0 || h <= 0) throw MediaError(Kind::unreadable, "Video ohne Bildgröße");
    if (w > kMaxSide || h > kMaxSide || std::int64_t(w) * h > kMaxPixels) {
      throw MediaError(Kind::unreadable, "Video zu groß (" + sizeText(w, h) + " Pixel)");
    }
    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) throw MediaError(Kind::decode, "Kein Decoder für dieses Video");
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw MediaError(Kind::decode, "Decoder anlegen", AVERROR(ENOMEM));
    int rc = avcodec_parameters_to_context(decoder_.get(), stream_->codecpar);
    if (rc < 0) throw MediaError(Kind::decode, "Decoder einrichten", rc);
    decoder_->thread_count = int(async::poolSizes().decoderThreads);
    // A parameter set further on may announce a larger picture: refused before allocating.
    decoder_->max_pixels = kMaxPixels;
    decoder_->pkt_timebase = stream_->time_base;
    rc = avcodec_open2(decoder_.get(), codec, nullptr);
    if (rc < 0) throw MediaError(Kind::decode, "Decoder öffnen", rc);
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw MediaError(Kind::decode, "Speicher", AVERROR(ENOMEM));
  }

  double frameRate() const {
    const AVRational r =
        stream_->avg_frame_rate.num ? stream_->avg_frame_rate : stream_->r_frame_rate;
    return r.den ? av_q2d(r) : 0.0;
  }
  double duration() const {
    if (stream_->duration > 0) return double(stream_->duration) * av_q2d(stream_->time_base);
    if (input_->duration > 0) return double(input_->duration) / AV_TIME_BASE;
    return 0;
  }
  int width() const { return stream_->codecpar->width; }
  std::string codec() const { return avcodec_get_name(stream_->codecpar->codec_id); }
  int height() const { return stream_->codecpar->height; }

  // A key frame can have frames before it in presentation order that are decoded after it
  // and refer to the group before (an open group of pictures). From that key frame they
  // cannot be decoded, the decoder leaves them out, and later frames of the group may go
  // missing with them. So a jump that lands on such a key frame goes back one key frame
  // more, and the first frame decoded after the jump must not be later than the one asked
  // for; otherwise the jump goes back further, until it is early enough or there is nothing
  // earlier.
  void seek(double seconds) {
    const double rate = frameRate();
    const double quarter = rate > 0 ? 0.25 / rate : 0.0;
    const double base = av_q2d(stream_->time_base);
    const std::int64_t target = std::llround((seconds - quarter) / base);
    const std::int64_t latest = std::llround((seconds + quarter) / base);
    std::int64_t position = std::max<std::int64_t>(target, 0);
    std::optional<std::int64_t> previous;  // the last position that could be jumped to
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
      const int rc = jumpTo(position);
      if (rc < 0 && !previous) throw MediaError(Kind::decode, "Springen im Video", rc);
      if (rc < 0) {
        // Nothing earlier to jump to: the earliest frame there is comes first.
        if (jumpTo(*previous) < 0) throw MediaError(Kind::decode, "Springen im Video", rc);
        skipBefore_ = target;
        return;
      }
      skipBefore_ = target;
      if (!receive()) return;  // no frame from there on: next() reports the end
      held_ = true;
      const std::int64_t pts = frame_->best_effort_timestamp;
      const bool early = pts == AV_NOPTS_VALUE || pts <= latest;
      if (early && (attempt > 0 || !leading_)) return;
      if (previous && landing_ == previousLanding_) return;  // already at the earliest frame
      previous = position;
      previousLanding_ = landing_;
      position = std::min(position, landing_.value_or(position)) - 1;
    }
    throw MediaError(Kind::decode, "Springen im Video: Bild bei " + std::to_string(seconds) +
                                       " s nicht dekodierbar");
  }

  std::optional<VideoReader::Frame> next() {
    while (receive()) {
      const std::int64_t pts = frame_->best_effort_timestamp;
      if (skipBefore_ && pts != AV_NOPTS_VALUE && pts < *skipBefore_) {
        av_frame_unref(frame_.get());
        continue;
      }
      skipBefore_.reset();
      // The size was checked when the file was opened; a picture of another size later on
      // would not be what width() and height() promise.
      if (frame_->width != width() || frame_->height != height()) {
        const std::string size = sizeText(frame_->width, frame_->height);
        av_frame_unref(frame_.get());
        throw MediaError(Kind::decode, "Bildgröße wechselt im Video (" + size + " statt " +
                                           sizeText(width(), height()) + ")");
      }
      VideoReader::Frame out;
      out.seconds = pts == AV_NOPTS_VALUE ? 0.0 : double(pts) * av_q2d(stream_->time_base);
      out.picture = convert_.convert(frame_.get());
      av_frame_unref(frame_.get());
      return out;
    }
    return std::nullopt;
  }

 private:
  // Jumps to the key frame at or before `position` (stream time base) and starts decoding
  // afresh; returns FFmpeg's code.
  int jumpTo(std::int64_t position) {
    const int rc = av_seek_frame(input_.get(), stream_->index, position, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) return rc;
    avcodec_flush_buffers(decoder_.get());
    if (pending_) av_packet_unref(packet_.get());
    if (held_) av_frame_unref(frame_.get());
    pending_ = false;
    held_ = false;
    draining_ = false;
    ended_ = false;
    landing_.reset();
    landingPts_.reset();
    landed_ = false;
    leading_ = false;
    return 0;
  }

  // Puts the next decoded frame into frame_; false at the end. Throws MediaError (decode).
  bool receive() {
    if (held_) {
      held_ = false;
      return true;
    }
    while (!ended_) {
      int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (rc == 0) return true;
      if (rc == AVERROR_EOF) {
        ended_ = true;
        break;
      }
      if (rc != AVERROR(EAGAIN)) throw MediaError(Kind::decode, "Bild dekodieren", rc);
      if (draining_) {
        ended_ = true;
        break;
      }
      feed();
    }
    return false;
  }

  // Hands the decoder the next packet of the stream, or the end of the stream. A packet the
  // decoder cannot take yet stays pending for the next call.
  void feed() {
    while (!pending_) {
      int rc = av_read_frame(input_.get(), packet_.get());
      if (rc == AVERROR_EOF) {
        draining_ = true;
        rc = avcodec_send_packet(decoder_.get(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) throw MediaError(Kind::decode, "Bild dekodieren", rc);
        return;
      }
      if (rc < 0) throw MediaError(Kind::decode, "Video lesen", rc);
      if (packet_->stream_index == stream_->index) {
        pending_ = true;
        if (!landed_) {
          landed_ = true;
          if (packet_->dts != AV_NOPTS_VALUE) landing_ = packet_->dts;
          if (packet_->pts != AV_NOPTS_VALUE) landingPts_ = packet_->pts;
        } else if (landingPts_ && packet_->pts != AV_NOPTS_VALUE && packet_->pts < *landingPts_) {
          leading_ = true;
        }
      } else {
        av_packet_unref(packet_.get());
      }
    }
    const int rc = avcodec_send_packet(decoder_.get(), packet_.get());
    if (rc == AVERROR(EAGAIN)) return;
    pending_ = false;
    av_packet_unref(packet_.get());
    if (rc < 0) throw MediaError(Kind::decode, "Bild dekodieren", rc);
  }

  FromAVFrame convert_;
  ff::InputPtr input_;
  AVStream* stream_ = nullptr;
  ff::CodecContextPtr decoder_;
  ff::PacketPtr packet_;
  ff::FramePtr frame_;
  bool draining_ = false;
  bool pending_ = false;
  bool ended_ = false;
  bool held_ = false;  // frame_ holds a decoded frame next() has not handed out yet
  std::optional<std::int64_t> skipBefore_;
  bool landed_ = false;                     // the first packet after the last jump was read
  std::optional<std::int64_t> landing_;     // its decoding time
  std::optional<std::int64_t> landingPts_;  // and its presentation time
  bool leading_ = false;  // a packet after it is shown before it: an open group of pictures
  std::optional<std::int64_t> previousLanding_;
};

std::unique_ptr<VideoReader> VideoReader::open(const std::filesystem::path& file,
                                               PixelFormat format) {
  return std::unique_ptr<VideoReader>(
      new VideoReader(std::make_unique<ReaderSession>(file, format)));
}

VideoReader::VideoReader(std::unique_ptr<ReaderSession> session) : session_(std::move(session)) {}
VideoReader::~VideoReader() = default;

void VideoReader::seek(double seconds) { session_->seek(seconds); }
std::optional<VideoReader::Frame> VideoReader::next() { return session_->next(); }
int VideoReader::width() const { return session_->width(); }
int VideoReader::height() const { return session_->height(); }
double VideoReader::frameRate() const { return session_->frameRate(); }
double VideoReader::duration() const { return session_->duration(); }
std::string VideoReader::codec() const { return session_->codec(); }

}  // namespace platform::media
