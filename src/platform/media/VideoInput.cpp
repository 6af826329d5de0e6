/*
 * Opens a media file, probes its streams under a pixel limit and returns the first video stream
 * together with the input that owns it.
 */
#include "platform/media/VideoInput.h"

#include <vector>

#include "platform/media/EncoderSettings.h"
#include "platform/media/MediaError.h"

namespace platform::media {

using Kind = MediaError::Kind;

VideoInput openVideoInput(const std::filesystem::path& file, const std::string& noun) {
  VideoInput in;
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
  // avformat_open_input frees the context itself on failure, so `raw` is taken over only after
  // this check.
  if (rc < 0) throw MediaError(Kind::open, noun + " lässt sich nicht öffnen", rc);
  in.input.reset(raw);
  // The decoders that probe the streams refuse pictures larger than any this system makes
  // before allocating them.
  std::vector<AVDictionary*> options(in.input->nb_streams, nullptr);
  for (AVDictionary*& o : options) av_dict_set_int(&o, "max_pixels", kMaxPixels, 0);
  rc = avformat_find_stream_info(in.input.get(), options.data());
  // The dictionaries are freed before the result is checked, so the throw below does not leak
  // them.
  for (AVDictionary*& o : options) av_dict_free(&o);
  if (rc < 0) throw MediaError(Kind::unreadable, noun + " lässt sich nicht lesen", rc);
  for (unsigned i = 0; i < in.input->nb_streams; ++i) {
    if (in.input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      in.stream = in.input->streams[i];
      // Stops at the first match, so later video streams are ignored.
      break;
    }
  }
  if (!in.stream) throw MediaError(Kind::noVideo, noun + " ohne Bild");
  return in;
}

}  // namespace platform::media
