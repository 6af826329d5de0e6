#include "platform/media/VideoReader.h"

#include <cmath>

#include "async/Pools.h"
#include "platform/media/FFmpegPtr.h"
#include "platform/media/FrameConvert.h"

namespace platform::media {

using Kind = MediaError::Kind;

// The FFmpeg side of one reader.
class ReaderSession {
 public:
  ReaderSession(const std::filesystem::path& file, PixelFormat format) : convert_(format) {
    ff::quietLogging();
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (rc < 0) throw MediaError(Kind::open, "Video lässt sich nicht öffnen", rc);
    input_.reset(raw);
    rc = avformat_find_stream_info(input_.get(), nullptr);
    if (rc < 0) throw MediaError(Kind::unreadable, "Video lässt sich nicht lesen", rc);
    const AVCodec* codec = nullptr;
    rc = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (rc == AVERROR_STREAM_NOT_FOUND) throw MediaError(Kind::noVideo, "Video ohne Bild");
    if (rc < 0 || !codec) throw MediaError(Kind::decode, "Kein Decoder für dieses Video", rc);
    stream_ = input_->streams[rc];
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw MediaError(Kind::decode, "Decoder anlegen", AVERROR(ENOMEM));
    rc = avcodec_parameters_to_context(decoder_.get(), stream_->codecpar);
    if (rc < 0) throw MediaError(Kind::decode, "Decoder einrichten", rc);
    decoder_->thread_count = int(async::poolSizes().decoderThreads);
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
  int height() const { return stream_->codecpar->height; }

  void seek(double seconds) {
    const double rate = frameRate();
    const double from = seconds - (rate > 0 ? 0.25 / rate : 0.0);
    const std::int64_t target = std::llround(from / av_q2d(stream_->time_base));
    const int rc = av_seek_frame(input_.get(), stream_->index, std::max<std::int64_t>(target, 0),
                                 AVSEEK_FLAG_BACKWARD);
    if (rc < 0) throw MediaError(Kind::decode, "Springen im Video", rc);
    avcodec_flush_buffers(decoder_.get());
    if (pending_) av_packet_unref(packet_.get());
    pending_ = false;
    draining_ = false;
    ended_ = false;
    skipBefore_ = target;
  }

  std::optional<VideoReader::Frame> next() {
    while (!ended_) {
      int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (rc == 0) {
        const std::int64_t pts = frame_->best_effort_timestamp;
        if (skipBefore_ && pts != AV_NOPTS_VALUE && pts < *skipBefore_) {
          av_frame_unref(frame_.get());
          continue;
        }
        skipBefore_.reset();
        VideoReader::Frame out;
        out.seconds = pts == AV_NOPTS_VALUE ? 0.0 : double(pts) * av_q2d(stream_->time_base);
        out.picture = convert_.convert(frame_.get());
        av_frame_unref(frame_.get());
        return out;
      }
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
    return std::nullopt;
  }

 private:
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
  std::optional<std::int64_t> skipBefore_;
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

}  // namespace platform::media
