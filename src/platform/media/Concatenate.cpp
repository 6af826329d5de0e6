/*
 * Copies compressed packets from several inputs into one MP4. The previous output file goes first;
 * then each input is opened and compared with the first one, and only when all match does the
 * muxer create anything. Writing walks the inputs in order, holds the packets against the input's
 * index and shifts their times by an offset that grows with each finished input. An exception
 * during writing removes the partial file and travels on to the caller.
 */
#include "platform/media/Concatenate.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/media/FFmpegPtr.h"
#include "platform/media/VideoInput.h"

namespace platform::media {
namespace {

using Kind = MediaError::Kind;

using Section = VideoInput;

Section openSection(const std::filesystem::path& file) {
  Section s = openVideoInput(file, "Abschnitt");
  // No frame could be decoded to learn the pixel format: the frames are not there to read
  // (cut away), which would otherwise pass for an encoding that differs from the others.
  if (s.stream->codecpar->format < 0)
    throw MediaError(Kind::decode, "Abschnitt ohne lesbare Bilder");
  return s;
}

// Whether `packet`, the `n`-th of its stream (from 0), holds fewer bytes than the file's index
// promises for it: the file ends inside it. libavformat flags such a packet corrupt, but only
// the index tells for sure.
bool cutShort(AVStream* stream, const AVPacket* packet, std::int64_t n) {
  if (packet->flags & AV_PKT_FLAG_CORRUPT) return true;
  // A packet beyond the index has nothing to be measured against and counts as whole. Below this
  // line n is smaller than an int count, so the cast loses nothing.
  if (n >= avformat_index_get_entries_count(stream)) return false;
  const AVIndexEntry* entry = avformat_index_get_entry(stream, static_cast<int>(n));
  // The entry is compared only if it describes the same file offset. An entry of 9000 bytes at the
  // packet's position and a packet of 5000 bytes means cut short; a different position decides
  // nothing.
  return entry && entry->pos == packet->pos && packet->size < entry->size;
}

// The stream's description as a decoder needs it: codec, profile, size, pixel format, colour
// and the parameter sets.
bool sameEncoding(const AVCodecParameters* a, const AVCodecParameters* b) {
  // The output has a single stream description, copied from the first section, so the parameter
  // sets must match byte for byte. The size test keeps memcmp away from null pointers when there
  // is no extradata.
  return a->codec_id == b->codec_id && a->profile == b->profile && a->width == b->width &&
         a->height == b->height && a->format == b->format &&
         a->color_primaries == b->color_primaries && a->color_trc == b->color_trc &&
         a->color_space == b->color_space && a->color_range == b->color_range &&
         a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 ||
          std::memcmp(a->extradata, b->extradata, std::size_t(a->extradata_size)) == 0);
}

// Needs at least one section. On a throw the partial file stays on disk, closed by the output
// owner; the caller removes it.
void writeAll(std::vector<Section>& sections, const std::filesystem::path& out) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", out.c_str());
  if (rc < 0) throw MediaError(Kind::formatRefused, "MP4-Ausgabe anlegen", rc);
  ff::OutputPtr output(raw);
  const AVStream* first = sections.front().stream;
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (!stream) throw MediaError(Kind::formatRefused, "Videospur anlegen", AVERROR(ENOMEM));
  rc = avcodec_parameters_copy(stream->codecpar, first->codecpar);
  if (rc < 0) throw MediaError(Kind::formatRefused, "Videospur anlegen", rc);
  // The copied tag belongs to the source container. 0 lets the muxer choose its own.
  stream->codecpar->codec_tag =
      first->codecpar->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
  stream->time_base = first->time_base;
  stream->avg_frame_rate = first->avg_frame_rate;
  rc = avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) throw MediaError(Kind::open, "Videodatei lässt sich nicht anlegen", rc);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart+write_colr", 0);
  rc = avformat_write_header(output.get(), &options);
  av_dict_free(&options);
  if (rc < 0) throw MediaError(Kind::start, "Kopf der Videodatei", rc);

  // Read after the header, because avformat_write_header may replace the time base requested
  // above.
  const AVRational outBase = stream->time_base;
  std::int64_t offset = 0;  // in outBase
  ff::PacketPtr packet(av_packet_alloc());
  if (!packet) throw MediaError(Kind::decode, "Speicher", AVERROR(ENOMEM));
  for (Section& section : sections) {
    const AVRational inBase = section.stream->time_base;
    std::int64_t end = 0;  // of this section, in outBase, from its own start
    std::int64_t packets = 0;
    for (;;) {
      rc = av_read_frame(section.input.get(), packet.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) throw MediaError(Kind::decode, "Abschnitt lesen", rc);
      if (packet->stream_index != section.stream->index) {
        av_packet_unref(packet.get());
        continue;
      }
      if (cutShort(section.stream, packet.get(), packets)) {
        av_packet_unref(packet.get());
        throw MediaError(Kind::decode, "Abschnitt endet in einem Bild");
      }
      // Counted before empty packets are dropped, because the total compared after the loop
      // includes every sample.
      ++packets;
      if (packet->size == 0 || packet->pts == AV_NOPTS_VALUE) {
        av_packet_unref(packet.get());
        continue;
      }
      const std::int64_t pts = av_rescale_q(packet->pts, inBase, outBase);
      const std::int64_t duration =
          packet->duration > 0 ? av_rescale_q(packet->duration, inBase, outBase) : 0;
      // av_rescale_q reports overflow as the value of AV_NOPTS_VALUE. The limit is written as a
      // subtraction so that the check itself cannot overflow; offset and duration are never
      // negative.
      if (pts == AV_NOPTS_VALUE || pts > INT64_MAX - offset - duration) {
        av_packet_unref(packet.get());
        throw MediaError(Kind::timing, "Zeitstempel");
      }
      packet->pts = pts + offset;
      packet->dts = packet->dts == AV_NOPTS_VALUE
                        ? AV_NOPTS_VALUE
                        : av_rescale_q(packet->dts, inBase, outBase) + offset;
      packet->duration = duration;
      packet->stream_index = stream->index;
      packet->pos = -1;
      // Packets arrive in decoding order, so the last one read need not be the last shown: times
      // 0, 3, 1, 2 with duration 1 give an end of 1, 4, 4, 4. The next section's packet at time 0
      // then lands at 4.
      end = std::max(end, pts + duration);
      rc = av_interleaved_write_frame(output.get(), packet.get());
      // The muxer has already taken the packet's reference, even on failure; this leaves the
      // packet blank for the next read.
      av_packet_unref(packet.get());
      if (rc < 0) throw MediaError(Kind::encode, "Videodatei schreiben", rc);
    }
    // A file cut short ends early without an error; its index still names every sample.
    if (section.stream->nb_frames > 0 && packets < section.stream->nb_frames) {
      throw MediaError(Kind::decode, "Abschnitt unvollständig");
    }
    offset += end;
  }
  rc = av_write_trailer(output.get());
  if (rc < 0) throw MediaError(Kind::finish, "Index der Videodatei", rc);
  // Closing flushes buffered bytes, so a write error can first show here. The pointer is nulled as
  // well, which keeps the owner from closing twice.
  rc = avio_closep(&output->pb);
  if (rc < 0) throw MediaError(Kind::finish, "Videodatei schließen", rc);
}

}  // namespace

void concatenateVideos(const std::vector<std::filesystem::path>& sections,
                       const std::filesystem::path& out) {
  ff::quietLogging();
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  if (sections.empty()) throw MediaError(Kind::noVideo, "Keine Abschnitte");
  std::vector<Section> opened;
  opened.reserve(sections.size());
  for (const auto& file : sections) {
    Section s = openSection(file);
    if (!opened.empty() && !sameEncoding(opened.front().stream->codecpar, s.stream->codecpar)) {
      throw MediaError(Kind::formatsDiffer, "Abschnitte unterschiedlich kodiert");
    }
    opened.push_back(std::move(s));
  }
  try {
    writeAll(opened, out);
  } catch (...) {
    // Unwinding has already destroyed the muxer context and closed the file by the time it is
    // removed.
    std::filesystem::remove(out, ignored);
    throw;
  }
}

}  // namespace platform::media
