// The page-video writer's encoder settings and bit rates, and making a writer.

#include "pagevideo/render/WriterSettings.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "async/Background.h"
#include "pagevideo/render/FrameSmoother.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/RenderFailure.h"
#include "platform/media/VideoWriter.h"

namespace pagevideo {
namespace {

using platform::media::Codec;
using platform::media::EncoderSettings;
using platform::media::MediaError;

constexpr double kFullHdPixels = 1920.0 * 1080.0;
constexpr double kUhdPixels = 3840.0 * 2160.0;

// Pixels of a frame; sizes beyond what any encoder takes are refused before this is used,
// the product of two 64-bit sides is computed without overflow all the same.
double pixelCount(std::int64_t width, std::int64_t height) {
  return double(width) * double(height);
}

EncoderSettings baseSettings(const RenderJob& job, Codec codec, std::int64_t bitRate) {
  EncoderSettings s;
  s.codec = codec;
  s.width = int(job.width);
  s.height = int(job.height);
  s.fps = int(job.fps);
  s.bitRate = bitRate;
  s.keyFrameInterval = int(job.fps);
  return s;
}

struct Opened {
  std::unique_ptr<platform::media::VideoWriter> writer;
  std::unique_ptr<FrameSmoother> smoother;
};

// Opens the encoder and makes the smoother; blocking, on a worker. Platform refusals become
// the writer's texts here; a file that cannot be created keeps the platform's error.
Opened open(const EncoderSettings& settings, const std::filesystem::path& out, bool hevc) {
  Opened o;
  try {
    o.writer = platform::media::VideoWriter::open(out, settings);
  } catch (const MediaError& e) {
    if (e.kind() == MediaError::Kind::formatRefused) {
      throw RenderFailure("Encoder nimmt das Format nicht an");
    }
    if (e.kind() == MediaError::Kind::start) {
      throw RenderFailure(std::string("Encoder: ") + e.what());
    }
    throw;
  }
  if (hevc) o.smoother = FrameSmoother::make(settings.width, settings.height);
  // A writer given its share of the processors smooths within that share too.
  if (o.smoother && settings.threads > 0) o.smoother->setThreads(settings.threads);
  return o;
}

}  // namespace

std::int64_t h264Bitrate(std::int64_t width, std::int64_t height, std::int64_t fps) {
  const double p = pixelCount(width, height);
  double b = p / kFullHdPixels * 12000000.0;
  if (p > kFullHdPixels) b = (b - 12000000.0) * 0.4 + 12000000.0;
  b = std::max(b, 4000000.0);
  if (fps >= 31) b = b * 1.3333333333333333;
  return std::llround(b);
}

std::int64_t hevcBitrate(std::int64_t width, std::int64_t height, std::int64_t fps) {
  double b = pixelCount(width, height) * 30000000.0 / kUhdPixels;
  b = std::max(b, 8000000.0);
  if (fps < 31) b = b * 0.6;
  return std::llround(b);
}

EncoderSettings h264Settings(const RenderJob& job) {
  return baseSettings(job, Codec::h264, h264Bitrate(job.width, job.height, job.fps));
}

EncoderSettings hevcSettings(const RenderJob& job) {
  return baseSettings(job, Codec::hevc10, hevcBitrate(job.width, job.height, job.fps));
}

bool formatAcceptable(std::int64_t width, std::int64_t height, std::int64_t fps) {
  if (width > platform::media::kMaxSide || height > platform::media::kMaxSide ||
      fps > platform::media::kMaxFps) {
    return false;
  }
  EncoderSettings s;
  s.width = int(std::max<std::int64_t>(width, 0));
  s.height = int(std::max<std::int64_t>(height, 0));
  s.fps = int(std::max<std::int64_t>(fps, 0));
  s.bitRate = 1;
  s.keyFrameInterval = 1;
  return platform::media::settingsAcceptable(s);
}

async::Task<std::unique_ptr<PageVideoWriter>> makeWriter(RenderJob job, std::filesystem::path out,
                                                         int encoderThreads, bool smooth) {
  // Refused before anything is allocated or the file is touched.
  if (!formatAcceptable(job.width, job.height, job.fps)) {
    throw RenderFailure("Encoder nimmt das Format nicht an");
  }
  EncoderSettings settings = job.hevc ? hevcSettings(job) : h264Settings(job);
  settings.threads = std::max(encoderThreads, 0);
  const bool hevc = job.hevc && smooth;
  // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
  auto work = [settings, out, hevc] { return pagevideo::open(settings, out, hevc); };
  auto opened = co_await async::background(std::move(work));
  co_return std::make_unique<PageVideoWriter>(std::move(opened.writer), std::move(opened.smoother),
                                              settings.width, settings.height, settings.fps);
}

void abortOutputs(std::vector<std::unique_ptr<PageVideoWriter>>& writers,
                  const std::vector<std::filesystem::path>& outputs) {
  // Destroying a writer cancels its encoder and waits for the frame it is encoding.
  writers.clear();
  for (const auto& file : outputs) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
}

}  // namespace pagevideo
