/*
 * Turns single pictures into packets of an MP4 file. The constructor prepares encoder, muxer,
 * header and reusable buffers; each write converts one picture, uploads it if the encoder works on
 * hardware frames, and collects whatever packets are ready. Packets reach the file one step late,
 * because a packet's duration follows from its successor. Finishing flushes the encoder, writes
 * the last packet and closes the file; until that has succeeded, open_ stays set and the
 * destructor deletes the file.
 */
#include "platform/media/EncodeSession.h"

#include <system_error>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "platform/media/MediaError.h"

namespace platform::media {
namespace {

using Kind = MediaError::Kind;

void check(int rc, Kind kind, const char* operation) {
  if (rc < 0) throw MediaError(kind, operation, rc);
}

}  // namespace

// The destructor does not run when a constructor throws, so once the file is open each failing
// step calls discard() itself.
EncodeSession::EncodeSession(const std::filesystem::path& out, const EncoderSettings& settings)
    : path_(out),
      settings_(settings),
      convert_(settings.width, settings.height,
               settings.codec == Codec::hevc10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P) {
  if (!settingsAcceptable(settings)) {
    throw MediaError(Kind::formatRefused, "Videoformat nicht unterstützt");
  }
  std::error_code ignored;
  std::filesystem::remove(out, ignored);

  AVFormatContext* raw = nullptr;
  check(avformat_alloc_output_context2(&raw, nullptr, "mp4", out.c_str()), Kind::formatRefused,
        "MP4-Ausgabe anlegen");
  output_.reset(raw);

  encoder_ = openEncoder(settings, output_->oformat->flags & AVFMT_GLOBALHEADER);
  // The opened encoder decides which pixel format it takes, so the converter is replaced to match.
  // Nothing is wasted: a converter builds its scaler only on first use.
  convert_ = ToAVFrame(settings.width, settings.height, encoder_.softwareFormat);

  stream_ = avformat_new_stream(output_.get(), nullptr);
  if (!stream_) throw MediaError(Kind::formatRefused, "Videospur anlegen", AVERROR(ENOMEM));
  check(avcodec_parameters_from_context(stream_->codecpar, encoder_.context.get()),
        Kind::formatRefused, "Videospur anlegen");
  stream_->time_base = encoder_.context->time_base;
  stream_->avg_frame_rate = AVRational{settings.fps, 1};
  if (settings.codec == Codec::hevc10) stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

  check(avio_open(&output_->pb, out.c_str(), AVIO_FLAG_WRITE), Kind::open,
        "Videodatei lässt sich nicht anlegen");
  open_ = true;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart+write_colr", 0);
  const int rc = avformat_write_header(output_.get(), &options);
  av_dict_free(&options);
  if (rc < 0) {
    discard();
    throw MediaError(Kind::start, "Kopf der Videodatei", rc);
  }

  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  held_.reset(av_packet_alloc());
  if (!frame_ || !packet_ || !held_) {
    discard();
    throw MediaError(Kind::start, "Bildspeicher anlegen", AVERROR(ENOMEM));
  }
  frame_->format = encoder_.softwareFormat;
  frame_->width = settings.width;
  frame_->height = settings.height;
  if (const int e = av_frame_get_buffer(frame_.get(), 0); e < 0) {
    discard();
    throw MediaError(Kind::start, "Bildspeicher anlegen", e);
  }
}

EncodeSession::~EncodeSession() {
  if (open_) discard();
}

void EncodeSession::write(const VideoFrame& frame, std::int64_t index) {
  // The encoder may still hold a reference to the previous picture.
  check(av_frame_make_writable(frame_.get()), Kind::encode, "Bildspeicher");
  convert_.convert(frame, frame_.get());
  frame_->pts = index;
  frame_->color_primaries = AVCOL_PRI_BT709;
  frame_->color_trc = AVCOL_TRC_BT709;
  frame_->colorspace = AVCOL_SPC_BT709;
  frame_->color_range = AVCOL_RANGE_MPEG;
  frame_->chroma_location = AVCHROMA_LOC_LEFT;
  if (encoder_.hardwareFrames) {
    ff::FramePtr hw(av_frame_alloc());
    if (!hw) throw MediaError(Kind::encode, "Bildspeicher", AVERROR(ENOMEM));
    check(av_hwframe_get_buffer(encoder_.hardwareFrames.get(), hw.get(), 0), Kind::encode,
          "Bildspeicher der Grafikkarte");
    // The transfer moves pixels only. Without the property copy that follows, the hardware frame
    // would reach the encoder without its time and colour description.
    check(av_hwframe_transfer_data(hw.get(), frame_.get(), 0), Kind::encode,
          "Bild zur Grafikkarte");
    check(av_frame_copy_props(hw.get(), frame_.get()), Kind::encode, "Bild zur Grafikkarte");
    send(hw.get());
  } else {
    send(frame_.get());
  }
}

void EncodeSession::send(AVFrame* frame) {
  check(avcodec_send_frame(encoder_.context.get(), frame), Kind::encode, "Bild kodieren");
  // Emptying the encoder after every frame makes room for the next, so sending does not fail with
  // EAGAIN.
  drain(false);
}

void EncodeSession::drain(bool flushing) {
  for (;;) {
    const int rc = avcodec_receive_packet(encoder_.context.get(), packet_.get());
    // EAGAIN means the encoder wants another picture first, EOF that a flush is complete; neither
    // is an error.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    check(rc, flushing ? Kind::finish : Kind::encode, "Bild kodieren");
    emit(packet_.get());
  }
}

// Packets come out in presentation order (no B-frames); each one lasts until the next.
void EncodeSession::emit(AVPacket* packet) {
  if (holding_) {
    // Computed in encoder units before rescaling. A held packet at 4 followed by one at 7 lasts 3,
    // so its picture covers the skipped indices 5 and 6; the floor of 1 rules out zero or negative
    // durations.
    held_->duration = std::max<std::int64_t>(1, packet->pts - held_->pts);
    av_packet_rescale_ts(held_.get(), encoder_.context->time_base, stream_->time_base);
    held_->stream_index = stream_->index;
    check(av_interleaved_write_frame(output_.get(), held_.get()), Kind::encode,
          "Videodatei schreiben");
  }
  av_packet_unref(held_.get());
  av_packet_move_ref(held_.get(), packet);
  holding_ = true;
}

void EncodeSession::finish(std::int64_t endIndex) {
  int rc = avcodec_send_frame(encoder_.context.get(), nullptr);
  // EOF says the encoder was already told to flush, which is accepted.
  if (rc < 0 && rc != AVERROR_EOF) throw MediaError(Kind::finish, "Encoder leeren", rc);
  drain(true);
  if (holding_) {
    // No packet follows the last one, so the caller's end stands in: time 89 with end 95 gives 6.
    held_->duration = std::max<std::int64_t>(1, endIndex - held_->pts);
    av_packet_rescale_ts(held_.get(), encoder_.context->time_base, stream_->time_base);
    held_->stream_index = stream_->index;
    check(av_interleaved_write_frame(output_.get(), held_.get()), Kind::finish,
          "Videodatei schreiben");
    holding_ = false;
  }
  check(av_write_trailer(output_.get()), Kind::finish, "Index der Videodatei");
  rc = avio_closep(&output_->pb);
  if (rc < 0) throw MediaError(Kind::finish, "Videodatei schließen", rc);
  // Cleared only after every step has succeeded; a throw above leaves it set, and the destructor
  // then removes the unfinished file.
  open_ = false;
}

// Does not look at open_, so a call after finish() removes the finished file too. A second call
// finds no open handle and merely tries the removal again.
void EncodeSession::discard() {
  if (output_ && output_->pb) avio_closep(&output_->pb);
  open_ = false;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace platform::media
