// The patched frame loop: frames of an older page video with one area redrawn from the film
// page, and the seam check around that area.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "async/Background.h"
#include "async/CancelToken.h"
#include "async/Join.h"
#include "async/Sleep.h"
#include "async/TaskGroup.h"
#include "core/Log.h"
#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/FrameSmoother.h"
#include "pagevideo/render/FrameTiming.h"
#include "pagevideo/render/PagePatcher.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/PatchPlan.h"
#include "pagevideo/render/RenderPlan.h"
#include "pagevideo/render/StillFrames.h"
#include "pagevideo/render/WriterSettings.h"
#include "platform/media/FrameConverter.h"
#include "platform/media/FramePool.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoReader.h"

namespace pagevideo {
namespace {

using platform::media::PixelFormat;
using platform::media::VideoFrame;
using platform::media::VideoReader;
using Failure = RenderFailure;
using Frame = std::shared_ptr<const VideoFrame>;

// Whether `inner` lies within `outer`.
bool within(Box inner, Box outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.w >= 0 && inner.h >= 0 &&
         inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;
}

// The 10-bit 4:2:0 planes of the area `r` (even edges) of `src`, into `dst` of r's size.
void cropTen(const VideoFrame& src, Box r, VideoFrame& dst) {
  auto copy = [](const std::uint16_t* from, std::size_t fromWidth, std::uint16_t* to,
                 std::size_t toWidth, std::int64_t x, std::int64_t y, std::int64_t rows) {
    for (std::int64_t k = 0; k < rows; ++k) {
      std::memcpy(to + std::size_t(k) * toWidth,
                  from + std::size_t(y + k) * fromWidth + std::size_t(x), toWidth * 2);
    }
  };
  copy(src.y.data(), std::size_t(src.width), dst.y.data(), std::size_t(dst.width), r.x, r.y, r.h);
  const auto cw = std::size_t(src.chromaWidth());
  const auto dw = std::size_t(dst.chromaWidth());
  copy(src.cb.data(), cw, dst.cb.data(), dw, r.x / 2, r.y / 2, r.h / 2);
  copy(src.cr.data(), cw, dst.cr.data(), dw, r.x / 2, r.y / 2, r.h / 2);
}

// Puts the 10-bit `area` (of r's size) into `dst` at the area `r` (even edges).
void pasteTen(VideoFrame& dst, const VideoFrame& area, Box r) {
  auto copy = [](const std::uint16_t* from, std::size_t fromWidth, std::uint16_t* to,
                 std::size_t toWidth, std::int64_t x, std::int64_t y, std::int64_t rows) {
    for (std::int64_t k = 0; k < rows; ++k) {
      std::memcpy(to + std::size_t(y + k) * toWidth + std::size_t(x),
                  from + std::size_t(k) * fromWidth, fromWidth * 2);
    }
  };
  copy(area.y.data(), std::size_t(area.width), dst.y.data(), std::size_t(dst.width), r.x, r.y, r.h);
  const auto aw = std::size_t(area.chromaWidth());
  const auto dw = std::size_t(dst.chromaWidth());
  copy(area.cb.data(), aw, dst.cb.data(), dw, r.x / 2, r.y / 2, r.h / 2);
  copy(area.cr.data(), aw, dst.cr.data(), dw, r.x / 2, r.y / 2, r.h / 2);
}

bool evenBox(Box r) { return r.x % 2 == 0 && r.y % 2 == 0 && r.w % 2 == 0 && r.h % 2 == 0; }

// The work on the patch area of one section, on a worker, one frame at a time: the old frame's
// area back to BGRA for the seam check, and the page's area into the old frame in its 10-bit
// form. For HEVC the page's area goes through a smoother of the area's size, as whole frames
// go through the writer's; for H.264 it is converted plainly.
struct AreaWork {
  Box outer;
  Box box;  // the patch box, counted from the area's top left
  std::unique_ptr<platform::media::FrameConverter> toBgra;
  std::unique_ptr<platform::media::FrameConverter> toTen;
  std::unique_ptr<FrameSmoother> smoother;
  VideoFrame oldTen;
  VideoFrame oldBgra;
  VideoFrame newTen;
  Frame converted;  // the page's area that `newTen` holds

  AreaWork(Box area, Box patch, bool hevc)
      : outer(area), box{patch.x - area.x, patch.y - area.y, patch.w, patch.h} {
    const int w = int(area.w);
    const int h = int(area.h);
    toBgra = std::make_unique<platform::media::FrameConverter>(PixelFormat::yuv420p10,
                                                               PixelFormat::bgra, w, h);
    if (hevc) smoother = FrameSmoother::make(w, h);
    if (!smoother) {
      toTen = std::make_unique<platform::media::FrameConverter>(PixelFormat::bgra,
                                                                PixelFormat::yuv420p10, w, h);
    }
    oldTen = VideoFrame::make(PixelFormat::yuv420p10, w, h);
    oldBgra = VideoFrame::make(PixelFormat::bgra, w, h);
    newTen = VideoFrame::make(PixelFormat::yuv420p10, w, h);
  }

  // Measures the seam of `page` (the area's picture) against `older`, then puts the picture
  // into `older`.
  RingDiff compose(VideoFrame& older, const Frame& page) {
    cropTen(older, outer, oldTen);
    toBgra->convert(oldTen, oldBgra);
    const Box whole{0, 0, outer.w, outer.h};
    const auto seam = PagePatcher::ringDiff(oldBgra, *page, whole, box);
    if (page != converted) {
      if (smoother) {
        smoother->setThreads(1);
        smoother->apply(*page, newTen);
      } else {
        toTen->convert(*page, newTen);
      }
      converted = page;
    }
    pasteTen(older, newTen, outer);
    return seam;
  }
};

using Seconds = std::chrono::duration<double>;

// An old frame, or none at the end.
struct Decoded {
  std::shared_ptr<VideoFrame> frame;
};

// The old video's frame shown at frame `i`: frames before it are dropped; null at the end.
// Runs on a worker; one call at a time per reader.
Decoded decodeUntil(VideoReader& reader, std::int64_t i, std::int64_t fps) {
  while (auto f = reader.next()) {
    if (std::llround(f->seconds * double(fps)) >= i) {
      return {std::make_shared<VideoFrame>(std::move(f->picture))};
    }
  }
  return {};
}

async::Task<Decoded> decodeAhead(std::shared_ptr<VideoReader> reader, std::int64_t i,
                                 std::int64_t fps) {
  auto work = [reader, i, fps] { return decodeUntil(*reader, i, fps); };
  co_return co_await async::background(std::move(work));
}

// The pixels whose colour differs between two pictures of the same size (the fourth byte is
// not looked at); every pixel when the sizes differ.
std::int64_t differingPixels(const VideoFrame& a, const VideoFrame& b) {
  if (a.width != b.width || a.height != b.height || !a.complete() || !b.complete()) {
    return std::int64_t(std::max(a.width, b.width)) * std::max(a.height, b.height);
  }
  std::int64_t n = 0;
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t* p = a.row(y);
    const std::uint8_t* q = b.row(y);
    for (int x = 0; x < a.width; ++x, p += 4, q += 4) {
      if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) ++n;
    }
  }
  return n;
}

// Closes a section's area film page however the section ends.
struct AreaPage {
  FilmPages& pages;
  platform::web::FilmView* view = nullptr;
  void close() {
    if (view) pages.closeExtra(std::exchange(view, nullptr));
  }
  ~AreaPage() { close(); }
};

// Adds the time since `start` to `sum`.
void addSince(double& sum, std::chrono::steady_clock::time_point start) {
  sum += Seconds(std::chrono::steady_clock::now() - start).count();
}

// The old video `old`, read in the encoders' own 10-bit form: its frames go back into the
// writer as they are, without a colour conversion or smoothing of the whole picture. Its size
// is checked before anything is decoded; it is positioned for frame `from` at `fps`.
async::Task<std::shared_ptr<VideoReader>> openOldVideo(std::filesystem::path old,
                                                       std::int64_t width, std::int64_t height,
                                                       std::int64_t from, std::int64_t fps,
                                                       std::string name) {
  std::shared_ptr<VideoReader> reader;
  try {
    auto opening = [old] {
      return std::shared_ptr<VideoReader>(VideoReader::open(old, PixelFormat::yuv420p10));
    };
    reader = co_await async::background(std::move(opening));
  } catch (const platform::media::MediaError& e) {
    if (e.kind() == platform::media::MediaError::Kind::noVideo) {
      throw Failure("altes Video ohne Bild");
    }
    // The library's own words go to the log; the refusal says what it means for the patch.
    core::logWarn(name + " geflickt: altes Video unlesbar (" + e.what() + ")");
    throw Failure("altes Video lässt sich nicht lesen");
  }
  if (reader->width() != width || reader->height() != height) {
    throw Failure("altes Video andere Größe");
  }
  if (from >= 1) {
    // From half a frame before the section's first frame.
    const double at = double(2 * from - 1) / double(2 * fps);
    auto seeking = [reader, at] { reader->seek(at); };
    co_await async::background(std::move(seeking));
  }
  co_return reader;
}

}  // namespace

// One section of a patch, frame by frame. The old frames are decoded a few ahead on a worker
// while the page draws; the page works one frame ahead too: right after a frame's area has
// been asked for, the next frame's script goes out (the page handles its requests in the
// order sent), so it draws while the area is taken here. Without a breath pause only. While a
// film page of the area's size draws it, frame i is composed and appended while frame i + 1
// is drawn and taken; the whole page, which a frame taken whole needs, is then used by the
// frame being finished alone.
struct PagePatcher::PatchPass {
  // Old frames decoded or being decoded ahead of the one in hand; each is a whole frame.
  static constexpr std::int64_t kDecodedAhead = 3;

  PagePatcher& patcher;
  FilmView* web;  // the whole page
  const RenderJob& job;
  Box outer;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t ring = 0;  // the seam ring's pixels
  std::shared_ptr<async::CancelToken> stop;
  AreaPage& small;  // the area film page, while it draws the area
  std::shared_ptr<VideoReader> reader;
  PageVideoWriter& writer;
  std::shared_ptr<platform::media::FramePool> pool;      // whole frames
  std::shared_ptr<platform::media::FramePool> areaPool;  // the area's pictures
  std::shared_ptr<AreaWork> area;
  const WholeFrame& whole;
  const Tick& progress;
  std::string name;  // how its log lines begin
  // The last frame the whole page has shown; while the area page draws, the whole page
  // catches up only when it is needed.
  std::int64_t wholeAt = 0;
  std::int64_t fromArea = 0;  // frames whose area the area page drew
  bool sentAhead = false;
  StillFrames still{};
  Frame lastImage{};  // the area taken last
  // Set when the pass starts; braced because a group's default constructor is explicit.
  async::TaskGroup<Decoded> decodes{};
  async::TaskGroup<nlohmann::json> scripts{};
  async::TaskGroup<std::shared_ptr<VideoFrame>> shots{};

  // A frame ready to be composed: its old frame, the area's picture to paste, and the breath
  // pause read for it.
  struct Ready {
    std::shared_ptr<VideoFrame> older;
    Frame image;
    async::Duration pause{};
  };

  // The film page that draws the area now.
  FilmView* drawing() const { return small.view ? small.view : web; }

  // Plays `view` at frame `j` (no snapshot).
  async::Task<void> play(FilmView* view, std::int64_t j) {
    nlohmann::json args = {{"t", frameTime(j, job.fps)}};
    co_await film::answered(
        patcher.pages_.alive(view).call(std::string(film::kFrame), std::move(args)),
        patcher.settings_.frameLimit, film::kHanging, name);
  }

  // The whole page plays up to frame `i`.
  async::Task<void> catchUp(std::int64_t i) {
    for (std::int64_t j = wholeAt + 1; j <= i; ++j) {
      co_await async::checkCancelled();
      co_await play(web, j);
    }
    wholeAt = std::max(wholeAt, i);
  }

  void sendScript(std::int64_t i) {
    if (stop) stop->throwIfCancelled();
    nlohmann::json args = {{"t", frameTime(i, job.fps)}};
    scripts.add(film::answered(
        patcher.pages_.alive(drawing()).call(std::string(film::kFrameUnchanged), std::move(args)),
        patcher.settings_.frameLimit, film::kHanging, name));
  }

  // Takes back the script sent ahead, once it has answered.
  async::Task<void> dropAhead() {
    if (sentAhead) (void)co_await scripts.next();
    sentAhead = false;
  }

  // The area page must draw exactly what the whole page draws there: checked on the
  // section's first frame, else the whole page draws the area from here on. Gives the
  // picture of the area to use.
  async::Task<std::shared_ptr<VideoFrame>> checkAreaPage(std::int64_t i,
                                                         std::shared_ptr<VideoFrame> snap) {
    co_await catchUp(i);
    auto reference = co_await film::answered(
        patcher.pages_.alive(web).snapshotArea(int(outer.x), int(outer.y), areaPool),
        patcher.settings_.frameLimit, film::kHanging, name);
    if (!reference) throw Failure("Bild " + std::to_string(i) + " leer");
    const std::int64_t differing = differingPixels(*reference, *snap);
    if (differing == 0) co_return snap;
    core::logWarn(name + " geflickt: Ausschnitt-Filmseite zeichnet Bild " + std::to_string(i) +
                  " anders als die ganze (" + std::to_string(differing) +
                  " Bildpunkte) – die ganze Filmseite zeichnet den Ausschnitt");
    co_await dropAhead();
    small.close();
    co_return reference;
  }

  // The area's picture of frame `i`, asked for before.
  async::Task<void> takeArea(std::int64_t i, bool claimed) {
    const auto mark = std::chrono::steady_clock::now();
    std::shared_ptr<VideoFrame> snap = *co_await shots.next();
    addSince(patcher.result_.patchTimes.snapshot, mark);
    if (!snap || !snap->complete() || snap->width != outer.w || snap->height != outer.h) {
      throw Failure("Bild " + std::to_string(i) + " leer");
    }
    if (small.view && i == from) snap = co_await checkAreaPage(i, std::move(snap));
    Frame shot = snap;
    still.taken(shot, claimed, i, name + " geflickt");
    lastImage = shot;
  }

  // Frame `i` taken whole, where the seam shows.
  async::Task<Frame> takeWhole(std::int64_t i) {
    if (small.view) {
      // The whole page catches up to this frame; the area page goes on where it is.
      co_await catchUp(i);
      if (fromArea > 0) --fromArea;
    } else {
      // The page goes back to this frame (after the next one's script, if sent) and is
      // taken whole; the next frame's script goes out again afterwards.
      co_await dropAhead();
      co_await play(web, i);
    }
    auto full = co_await film::answered(patcher.pages_.alive(web).snapshot(pool),
                                        patcher.settings_.frameLimit, film::kHanging, name);
    if (!full) throw Failure("Bild " + std::to_string(i) + " leer");
    co_return full;
  }

  // The old frame with the page's area `image` pasted in, or the whole page's frame where the
  // seam shows, appended as frame `i`. The seam is measured on the old frame before the
  // page's area goes in.
  async::Task<void> composeAndAppend(std::int64_t i, std::shared_ptr<VideoFrame> older,
                                     Frame image) {
    auto compose = [area = area, older, image] { return area->compose(*older, image); };
    auto mark = std::chrono::steady_clock::now();
    const RingDiff seam = co_await async::background(std::move(compose));
    addSince(patcher.result_.patchTimes.compose, mark);
    Frame frame = older;
    if (small.view) ++fromArea;
    if (!patch::seamAccepted(seam, ring)) {
      if (whole) whole(i, seam.mean, seam.points);
      frame = co_await takeWhole(i);
    }
    mark = std::chrono::steady_clock::now();
    co_await writer.append(frame, i - from);
    addSince(patcher.result_.patchTimes.encode, mark);
  }

  // Frame `i` up to its composing: the page's answer, the old frame and the area's picture
  // (or the last one again where the page stands still).
  async::Task<Ready> prepare(std::int64_t i) {
    const std::int64_t fps = job.fps;
    if (!sentAhead) sendScript(i);
    sentAhead = false;
    auto mark = std::chrono::steady_clock::now();
    const nlohmann::json reply = *co_await scripts.next();
    addSince(patcher.result_.patchTimes.page, mark);
    mark = std::chrono::steady_clock::now();
    const Decoded decoded = *co_await decodes.next();
    addSince(patcher.result_.patchTimes.decode, mark);
    std::shared_ptr<VideoFrame> older = decoded.frame;
    if (!older) throw Failure("altes Video zu kurz (" + std::to_string(i) + ")");
    if (older->width != job.width || older->height != job.height || !older->complete()) {
      throw Failure("altes Video andere Größe");
    }
    if (i + kDecodedAhead < to) decodes.add(decodeAhead(reader, i + kDecodedAhead, fps));

    const bool claimed = still.claims(reply.is_boolean() && reply.get<bool>());
    const bool reuse = still.reuse(claimed, bool(lastImage), fps);
    // The area is asked for before the next frame's script goes out.
    if (!reuse) {
      shots.add(film::answered(
          small.view ? patcher.pages_.alive(small.view).snapshot(areaPool)
                     : patcher.pages_.alive(web).snapshotArea(int(outer.x), int(outer.y), areaPool),
          patcher.settings_.frameLimit, film::kHanging, name));
    }
    const async::Duration pause = breathPause(patcher.settings_.breath);
    if (i + 1 < to && pause <= async::Duration::zero()) {
      sendScript(i + 1);
      sentAhead = true;
    }
    if (reuse) {
      ++patcher.result_.stillFrames;
      still.reused();
    } else {
      co_await takeArea(i, claimed);
    }
    co_return Ready{std::move(older), lastImage, pause};
  }

  // Frame `i` composed, appended and counted.
  async::Task<void> finish(std::int64_t i, Ready ready) {
    co_await composeAndAppend(i, std::move(ready.older), std::move(ready.image));
    if (progress) progress(i - from + 1);
  }

  async::Task<void> finishInto(std::int64_t i, Ready ready, std::exception_ptr& error,
                               std::shared_ptr<async::CancelToken> nextStop) {
    try {
      co_await finish(i, std::move(ready));
    } catch (...) {
      error = std::current_exception();
      nextStop->cancel();
    }
  }

  async::Task<void> prepareInto(std::int64_t i, std::optional<Ready>& ready,
                                std::exception_ptr& error,
                                std::shared_ptr<async::CancelToken> nextStop) {
    try {
      auto preparing = prepare(i);
      ready = co_await std::move(preparing).withToken(std::move(nextStop));
    } catch (...) {
      error = std::current_exception();
    }
  }

  // Frame `i` finished while frame i + 1 is prepared; gives frame i + 1. Both are awaited and
  // errors come in frame order: a failing frame `i` cancels the next one's preparation (which
  // ends at its next await that is not a page's or decoder's answer), a failing next one lets
  // frame `i` end first.
  async::Task<Ready> finishAndPrepare(std::int64_t i, Ready ready) {
    const auto token = co_await async::currentToken();
    const auto nextStop = async::CancelToken::childOf(token);
    std::exception_ptr finishError;
    std::exception_ptr prepareError;
    std::optional<Ready> next;
    auto finishing = finishInto(i, std::move(ready), finishError, nextStop);
    auto preparing = prepareInto(i + 1, next, prepareError, nextStop);
    co_await async::whenAll(std::move(finishing), std::move(preparing));
    if (finishError) std::rethrow_exception(finishError);
    if (prepareError) std::rethrow_exception(prepareError);
    co_return std::move(*next);
  }

  async::Task<void> run() {
    // The group runs one decode at a time, so the reader is read by one worker in order.
    for (std::int64_t j = from; j < std::min(to, from + kDecodedAhead); ++j) {
      decodes.add(decodeAhead(reader, j, job.fps));
    }
    if (from < to) {
      Ready ready = co_await prepare(from);
      for (std::int64_t i = from; i < to; ++i) {
        // Only while the area page draws: a frame taken whole without it replays the page.
        if (small.view && i + 1 < to && ready.pause <= async::Duration::zero()) {
          ready = co_await finishAndPrepare(i, std::move(ready));
          continue;
        }
        const async::Duration pause = ready.pause;
        co_await finish(i, std::move(ready));
        if (pause > async::Duration::zero()) co_await async::sleep(pause);
        if (i + 1 < to) ready = co_await prepare(i + 1);
      }
    }
    lastImage.reset();
    still.release();
    small.close();
    const auto finishing = std::chrono::steady_clock::now();
    co_await writer.finish(to - from);
    addSince(patcher.result_.patchTimes.encode, finishing);
    patcher.result_.areaFrames += fromArea;
  }
};

RingDiff PagePatcher::ringDiff(const VideoFrame& older, const VideoFrame& newer, Box outer,
                               Box box) {
  RingDiff result;
  if (older.bgra.empty() || newer.bgra.empty()) return result;
  std::int64_t sum = 0;
  std::int64_t count = 0;
  auto visit = [&](const std::uint8_t* p, const std::uint8_t* q, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k, p += 4, q += 4) {
      const int d1 = std::abs(p[0] - q[0]);
      const int d2 = std::abs(p[1] - q[1]);
      const int d3 = std::abs(p[2] - q[2]);
      sum += d1 + d2 + d3;
      count += 3;
      if (std::max({d1, d2, d3}) >= 25) ++result.points;
    }
  };
  for (std::int64_t y = outer.y; y < outer.y + outer.h; ++y) {
    const std::uint8_t* p = older.row(int(y));
    const std::uint8_t* q = newer.row(int(y));
    if (y < box.y || y >= box.y + box.h) {
      visit(p + outer.x * 4, q + outer.x * 4, outer.w);
    } else {
      visit(p + outer.x * 4, q + outer.x * 4, box.x - outer.x);
      const std::int64_t right = box.x + box.w;
      visit(p + right * 4, q + right * 4, outer.x + outer.w - right);
    }
  }
  result.mean = count > 0 ? double(sum) / double(count) : 0.0;
  return result;
}

void PagePatcher::countWhole(WholeCount& whole, std::int64_t total, std::int64_t index, double mean,
                             std::int64_t points) {
  ++whole.n;
  if (4 * whole.n > total) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f", mean);
    throw Failure("Kante sichtbar bei " + std::to_string(whole.n) + " Bildern, zuletzt Bild " +
                  std::to_string(index) + " (" + figure + ", " + std::to_string(points) +
                  " Punkte)");
  }
}

async::Task<PagePatcher::FilmView*> PagePatcher::openAreaView(RenderJob job, std::string base,
                                                              Box outer, std::int64_t frames) {
  const platform::web::PageArea area{int(job.width), int(job.height), int(outer.x), int(outer.y)};
  FilmView* view = co_await pages_.openExtra(outer.w, outer.h, base, area);
  if (!view) co_return nullptr;
  nlohmann::json setup = {{"pages", job.pages}, {"loop", job.loop}, {"fps", job.fps}};
  std::optional<std::int64_t> length;
  try {
    const nlohmann::json reply =
        co_await film::answered(view->call(std::string(film::kSetupDuration), std::move(setup)),
                                settings_.setupLimit, film::kNotReady, logName());
    if (reply.is_number()) length = plan::frameCount(reply.get<double>(), job.fps);
  } catch (const Failure&) {
    // not ready: closed below
  }
  if (length != frames) {
    pages_.closeExtra(view);
    co_return nullptr;
  }
  co_return view;
}

async::Task<PagePatcher::FilmView*> PagePatcher::tryAreaView(RenderJob job, std::string base,
                                                             Box outer, std::int64_t frames) {
  FilmView* view = nullptr;
  try {
    view = co_await openAreaView(std::move(job), std::move(base), outer, frames);
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    core::logWarn(logName() + " geflickt: Ausschnitt-Filmseite: " + e.what());
  }
  if (!view) {
    core::logWarn(logName() +
                  " geflickt: Ausschnitt-Filmseite nicht bereit – die ganze Filmseite zeichnet "
                  "den Ausschnitt");
  }
  co_return view;
}

async::Task<void> PagePatcher::renderPatched(FilmView* web, RenderJob job,
                                             std::filesystem::path old, std::int64_t from,
                                             std::int64_t to, Box outer, Box box,
                                             std::int64_t total, std::filesystem::path out,
                                             WholeFrame whole, Tick progress, std::string base,
                                             FilmView* areaPage) {
  // Checked where a step is sent from a plain callback; elsewhere the awaits end on their own.
  const auto stop = co_await async::currentToken();
  std::unique_ptr<PageVideoWriter> writer;
  AreaPage small{pages_, areaPage};
  std::exception_ptr failure;
  try {
    const Box frameBox{0, 0, job.width, job.height};
    if (!within(outer, frameBox) || !within(box, outer) || !evenBox(outer) || outer.w < 2 ||
        outer.h < 2 || from < 0 || to < from) {
      throw Failure("Flickfläche ungültig");
    }
    auto reader = co_await openOldVideo(old, job.width, job.height, from, job.fps, logName());
    writer = co_await makeWriter(job, out, encoderThreads_);
    const auto pool = writer->pool();
    if (!pool) throw Failure("Encoder ohne Bildspeicher");
    // Only the area around the patch is taken from the page.
    const auto areaPool =
        platform::media::FramePool::make(PixelFormat::bgra, int(outer.w), int(outer.h), 3);
    auto making = [outer, box, hevc = job.hevc] {
      return std::make_shared<AreaWork>(outer, box, hevc);
    };
    std::shared_ptr<AreaWork> area = co_await async::background(std::move(making));

    // The area is drawn by a film page of its size where one opens: its snapshots paint only
    // the area, where the whole page's paint the whole frame. The whole page stays for
    // checking that both draw the same, and for frames that must be taken whole.
    const auto opening = std::chrono::steady_clock::now();
    if (!small.view && !base.empty()) small.view = co_await tryAreaView(job, base, outer, total);
    addSince(result_.patchTimes.open, opening);

    PatchPass pass{.patcher = *this,
                   .web = web,
                   .job = job,
                   .outer = outer,
                   .from = from,
                   .to = to,
                   .ring = outer.w * outer.h - box.w * box.h,
                   .stop = stop,
                   .small = small,
                   .reader = std::move(reader),
                   .writer = *writer,
                   .pool = pool,
                   .areaPool = areaPool,
                   .area = std::move(area),
                   .whole = whole,
                   .progress = progress,
                   .name = logName(),
                   .wholeAt = from - 1};
    pass.decodes = co_await async::TaskGroup<Decoded>::start(1);
    pass.scripts = co_await async::TaskGroup<nlohmann::json>::start();
    pass.shots = co_await async::TaskGroup<std::shared_ptr<VideoFrame>>::start();
    co_await pass.run();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    writer.reset();
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    std::rethrow_exception(failure);
  }
}

}  // namespace pagevideo
