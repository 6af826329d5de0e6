/*
 * Gives the tests an independent look at a written video, and a media file without video for the
 * opposite case. probe takes stream properties from the container, then walks all packets for
 * their times and key flags without decoding a picture. It finally reads the file again as raw
 * bytes, because the order of the boxes is not visible through the packets.
 */
#include "media/MediaProbe.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace mediatest {

Probe probe(const std::filesystem::path& file) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) {
    throw std::runtime_error("cannot open " + file.string());
  }
  Probe p;
  avformat_find_stream_info(fmt, nullptr);
  int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    avformat_close_input(&fmt);
    throw std::runtime_error("no video in " + file.string());
  }
  AVStream* st = fmt->streams[index];
  const AVCodecParameters* par = st->codecpar;
  p.codec = avcodec_get_name(par->codec_id);
  char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
  av_fourcc_make_string(tag, par->codec_tag);
  p.tag = tag;
  p.profile = par->profile;
  // The name is null for an unknown format; pixelFormat then stays empty.
  if (const char* name = av_get_pix_fmt_name(AVPixelFormat(par->format))) p.pixelFormat = name;
  p.primaries = av_color_primaries_name(par->color_primaries);
  p.transfer = av_color_transfer_name(par->color_trc);
  p.matrix = av_color_space_name(par->color_space);
  p.range = av_color_range_name(par->color_range);
  p.width = par->width;
  p.height = par->height;
  p.videoDelay = par->video_delay;
  p.bitRate = par->bit_rate;
  const double tb = av_q2d(st->time_base);
  // An unset duration is a large negative number in FFmpeg, so it ends up as 0 here.
  p.duration = st->duration > 0 ? double(st->duration) * tb : 0;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index) {
      p.pts.push_back(double(pkt->pts) * tb);
      p.durations.push_back(double(pkt->duration) * tb);
      p.keys.push_back(pkt->flags & AV_PKT_FLAG_KEY);
      if (pkt->pts != pkt->dts) p.ptsEqualsDts = false;
    }
    // Packets of other streams hold a buffer too, so this runs for each packet read, before the
    // next read reuses pkt.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);

  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first occurrence of each name in the bytes counts; if either is missing, indexFirst is
  // false.
  const auto moov = bytes.find("moov");
  const auto mdat = bytes.find("mdat");
  p.indexFirst = moov != std::string::npos && mdat != std::string::npos && moov < mdat;
  return p;
}

void writeSilentWav(const std::filesystem::path& file) {
  // 8000 samples at 8000 per second make one second of sound.
  const std::uint32_t rate = 8000, samples = 8000;
  const std::uint32_t dataBytes = samples * 2;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36, so 36 + 16000 = 16036.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  std::string silence(dataBytes, '\0');
  out.write(silence.data(), std::streamsize(silence.size()));
}

}  // namespace mediatest
