// A transition clip from its plan: the downloads, the readers of A and B, and the frame
// pipeline (decode on a worker, compose on a worker, encode), one frame apart per stage.

#include "pagevideo/service/SeamRenderer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "async/Background.h"
#include "async/ForkJoin.h"
#include "async/Join.h"
#include "core/Log.h"
#include "pagevideo/render/JobDownload.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/RenderFailure.h"
#include "pagevideo/render/RenderJob.h"
#include "pagevideo/render/WriterSettings.h"
#include "platform/Random.h"
#include "platform/http/Url.h"
#include "platform/media/FramePool.h"
#include "platform/media/VideoReader.h"

namespace pagevideo {
namespace {

using Failure = RenderFailure;
using platform::media::FramePool;
using platform::media::MediaError;
using platform::media::PixelFormat;
using platform::media::VideoFrame;
using platform::media::VideoReader;
using FramePtr = std::shared_ptr<const VideoFrame>;

// Removes the downloads whatever way the render leaves.
struct Downloads {
  std::filesystem::path a;
  std::filesystem::path b;
  ~Downloads() {
    std::error_code ignored;
    std::filesystem::remove(a, ignored);
    std::filesystem::remove(b, ignored);
  }
};

// The last path segment of an address, as the failure text names it.
std::string fileNameOf(const std::string& url) {
  auto parts = platform::http::splitAddress(url);
  std::string path = parts ? parts->path : url;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One page video read frame by frame, at most `allowed` frames.
struct Source {
  std::unique_ptr<VideoReader> reader;
  std::int64_t allowed = 0;

  FramePtr next() {
    if (!reader || allowed <= 0) return nullptr;
    auto frame = reader->next();
    if (!frame) return nullptr;
    --allowed;
    return std::make_shared<const VideoFrame>(std::move(frame->picture));
  }
};

// A downloaded page video and what the log calls it: the render's name and the address's
// file name.
struct SourceFile {
  std::filesystem::path path;
  std::string logName;
};

// Opens `file` at frame `from` (counted at `fps`); the quarter frame before it finds the frame
// whose time was rounded. Blocking.
Source openSource(const SourceFile& file, std::int64_t from, std::int64_t allowed,
                  std::int64_t fps) {
  Source source;
  try {
    source.reader = VideoReader::open(file.path, PixelFormat::yuv420p10);
  } catch (const MediaError& e) {
    // The library's own words go to the log; the refusal says what it means for the clip.
    const char* refusal =
        e.kind() == MediaError::Kind::noVideo ? "Video ohne Bild" : "Video lässt sich nicht lesen";
    core::logWarn(file.logName + ": " + refusal + " (" + e.what() + ")");
    throw Failure(refusal);
  }
  source.allowed = allowed;
  const double start = (double(from) - 0.25) / double(fps);
  if (start <= 0) return source;
  const double length = source.reader->duration();
  if (start > (length > 0 ? length : 2 * 86400.0) + 1) {
    // Past the end: no frames, so the first one asked for is missing.
    source.allowed = 0;
    return source;
  }
  // The reader takes a quarter of its own frame off the time it is given.
  const double rate = source.reader->frameRate();
  source.reader->seek(start + (rate > 0 ? 0.25 / rate : 0.0));
  return source;
}

// The decoding side of a render: B for the whole clip, A range by range. Used by one worker at
// a time; the main thread only hands it on.
struct Decoding {
  std::vector<SeamRenderer::Range> ranges;
  std::int64_t frames = 0;
  std::int64_t fps = 0;
  SourceFile fileA;
  SourceFile fileB;
  Source a;
  Source b;
  std::size_t range = 0;
  std::int64_t inRange = 0;  // output frames of the current range done
  FramePtr held;             // A's frame held by a range with rep 2 or more
  std::int64_t index = 0;    // the next output frame

  void open() {
    b = openSource(fileB, 0, frames, fps);
    openRange();
  }

  void openRange() {
    const auto& r = ranges[range];
    a = openSource(fileA, r.from, r.n, fps);
    held.reset();
    inRange = 0;
  }

  std::pair<FramePtr, FramePtr> next() {
    if (inRange == ranges[range].n * ranges[range].rep) {
      ++range;
      openRange();
    }
    const auto& r = ranges[range];
    const bool readA = r.rep < 2 || !held;
    // B is decoded beside A on the fork-join pool; the forked job is waited for on every way
    // out.
    std::optional<async::ForkJoinPool::Forked<FramePtr>> nextB;
    if (readA) nextB.emplace(async::ForkJoinPool::shared().fork([this] { return b.next(); }));
    FramePtr frameA = readA ? a.next() : held;
    if (!frameA) throw Failure("A zu kurz bei " + std::to_string(index));
    if (r.rep >= 2) held = frameA;
    FramePtr frameB = readA ? nextB->join() : b.next();
    if (!frameB) throw Failure("B zu kurz bei " + std::to_string(index));
    ++inRange;
    ++index;
    return {std::move(frameA), std::move(frameB)};
  }
};

using Decoded = std::pair<FramePtr, FramePtr>;

async::Task<std::optional<Decoded>> decodeNext(std::shared_ptr<Decoding> decoding, bool wanted) {
  if (!wanted) co_return std::nullopt;
  auto work = [decoding] { return decoding->next(); };
  Decoded decoded = co_await async::background(std::move(work));
  co_return decoded;
}

async::Task<FramePtr> composeFrame(std::optional<Decoded> decoded,
                                   std::optional<SeamRenderer::State> state,
                                   std::shared_ptr<FramePool> pool) {
  if (!decoded) co_return nullptr;
  const FramePtr& b = decoded->second;
  // B alone at the output's size is B's own frame.
  if (!state && b->width == pool->width() && b->height == pool->height()) co_return b;
  auto work = [decoded = std::move(*decoded), state, pool]() -> FramePtr {
    auto out = pool->take();
    SeamRenderer::compose(*decoded.first, *decoded.second, state ? &*state : nullptr, *out);
    return out;
  };
  FramePtr composed = co_await async::background(std::move(work));
  co_return composed;
}

async::Task<bool> appendFrame(PageVideoWriter* writer, FramePtr frame, std::int64_t index) {
  if (!frame) co_return false;
  co_await writer->append(std::move(frame), index);
  co_return true;
}

}  // namespace

std::uint64_t SeamRenderer::downloadLimit(const Spec& spec, bool forA) {
  // The last frame read, counted from the start of the file.
  double last = double(spec.frames);
  if (forA) {
    last = 0;
    for (const auto& r : spec.ranges) {
      const double read = r.rep < 2 ? double(r.n) : 1.0;
      last = std::max(last, std::max(double(r.from), 0.0) + read);
    }
  }
  const std::int64_t fps = std::max<std::int64_t>(spec.fps, 1);
  const double bitsPerSecond = double(std::max(h264Bitrate(spec.width, spec.height, fps),
                                               hevcBitrate(spec.width, spec.height, fps)));
  const double bytes = kRateMargin * bitsPerSecond / 8.0 * last / double(fps);
  const double ceiling = double(kDownloadCeiling);
  if (!(bytes < ceiling)) return kDownloadCeiling;
  return std::max<std::uint64_t>(kMinDownload, std::uint64_t(bytes));
}

async::Task<void> SeamRenderer::download(std::string url, std::filesystem::path file,
                                         std::uint64_t limit, std::string logName) {
  const auto trouble = co_await downloadJobVideo(api_, url, file, limit, downloadTime, keepFree);
  if (!trouble) co_return;
  // Too large or no room are said as such, since a retry elsewhere may be the cure.
  std::string failure = "Seitenvideo fehlt: " + fileNameOf(url);
  if (trouble->kind == DownloadTrouble::Kind::tooLarge)
    failure = "Seitenvideo zu groß: " + fileNameOf(url);
  if (trouble->kind == DownloadTrouble::Kind::noSpace)
    failure = "zu wenig freier Speicher für " + fileNameOf(url);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  core::logWarn(logName + ": " + failure + " (" + trouble->why + ")");
  throw Failure(failure);
}

async::Task<void> SeamRenderer::render(Spec spec, std::filesystem::path out) {
  Downloads files{platform::freshName(temporaryFolder, "seam-a-", ".mp4"),
                  platform::freshName(temporaryFolder, "seam-b-", ".mp4")};
  const std::string logName = "Übergang " + spec.key;
  co_await download(spec.a, files.a, downloadLimit(spec, true), logName);
  co_await download(spec.b, files.b, downloadLimit(spec, false), logName);

  // Both files are opened before the writer: a file that is no video, or one too large for
  // the encoders, is refused before anything is decoded or written.
  auto decoding = std::make_shared<Decoding>();
  decoding->ranges = spec.ranges;
  decoding->frames = spec.frames;
  decoding->fps = spec.fps;
  decoding->fileA = {files.a, logName + ": " + fileNameOf(spec.a)};
  decoding->fileB = {files.b, logName + ": " + fileNameOf(spec.b)};
  auto opening = [decoding] { decoding->open(); };
  co_await async::background(std::move(opening));

  RenderJob job;
  job.width = spec.width;
  job.height = spec.height;
  job.fps = spec.fps;
  job.hevc = true;
  std::vector<std::unique_ptr<PageVideoWriter>> writers;
  writers.push_back(co_await makeWriter(job, out, 0, false));
  PageVideoWriter* writer = writers.front().get();
  writer->setUnexplained("append", "fertig");
  auto pool = FramePool::make(PixelFormat::yuv420p10, int(spec.width), int(spec.height));

  std::exception_ptr failure;
  try {
    // Step k decodes frame k, composes frame k − 1 and encodes frame k − 2, all at once.
    std::optional<Decoded> decoded;
    FramePtr composed;
    for (std::int64_t k = 0; k < spec.frames + 2; ++k) {
      co_await async::checkCancelled();
      std::optional<State> state;
      if (k >= 1 && k - 1 < spec.frames) state = spec.states[std::size_t(k - 1)];
      auto appending = appendFrame(writer, std::move(composed), k - 2);
      auto composing = composeFrame(std::move(decoded), std::move(state), pool);
      auto decodingNext = decodeNext(decoding, k < spec.frames);
      auto work = async::whenAll(std::move(composing), std::move(decodingNext));
      auto step = async::whenAll(std::move(appending), std::move(work));
      auto [appended, produced] = co_await std::move(step);
      composed = std::move(produced.first);
      decoded = std::move(produced.second);
      if (appended && onProgress) onProgress(k - 1, spec.frames);
    }
    co_await writer->finish(spec.frames);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    abortOutputs(writers, {out});
    std::rethrow_exception(failure);
  }
}

}  // namespace pagevideo
