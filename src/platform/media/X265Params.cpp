#include "platform/media/X265Params.h"

#include <algorithm>

namespace platform::media {
namespace {

// Every frame encoder of x265 works on a frame of its own and keeps its own references and
// analysis data, and x265 sizes its queue of pictures by their number: at 2160p each further
// one costs about 450 MB, about as much as the rest of a transition job. Above 1440p one frame
// encoder does it, its rows spread over the pool (WPP), with two reference frames instead of
// the preset's three (each kept with its analysis data is about 140 MB at 2160p); smaller
// frames keep x265's choices.
constexpr double kLargeAbove = 2560.0 * 1440.0;

bool large(const EncoderSettings& s) { return double(s.width) * double(s.height) > kLargeAbove; }

// x265 holds every frame of its lookahead twice over: the picture and its quarter-size
// analysis planes with their intermediates, about 7 bytes a pixel at 10 bits (50 MB at 2160p).
// Up to 1440p the lookahead gets what fits in about 256 MB: 15 frames up to 1080p, 10 at 1440p;
// larger frames get 2, which with no B-frames still feeds the rate control's look ahead.
int lookaheadFrames(const EncoderSettings& s) {
  if (large(s)) return 2;
  const double perFrame = std::max(1.0, double(s.width) * double(s.height) * 7.0);
  return int(std::clamp(256.0 * 1024 * 1024 / perFrame, 3.0, 15.0));
}

}  // namespace

// All numbers go in as integers: no locale can change how they read.
std::string x265Params(const EncoderSettings& s, unsigned poolThreads) {
  const std::string k = std::to_string(s.keyFrameInterval);
  std::string params =
      "log-level=error:bframes=0:rc-lookahead=" + std::to_string(lookaheadFrames(s)) +
      ":keyint=" + k + ":min-keyint=" + k +
      ":scenecut=0:open-gop=0:repeat-headers=0:range=limited:colorprim=bt709:"
      "transfer=bt709:colormatrix=bt709:pools=" +
      std::to_string(poolThreads);
  if (large(s)) params += ":frame-threads=1:ref=2";
  return params;
}

}  // namespace platform::media
