// Sampling a page for patching: where its changed blocks go over the video, and how it looks
// at a few frames.

#include <algorithm>
#include <utility>

#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/PagePatcher.h"
#include "pagevideo/render/PatchPlan.h"
#include "pagevideo/render/RenderPlan.h"

namespace pagevideo {

// Plays a page through its loop to learn which part of the picture the given ids cover and how
// selected frames look. sampleRects sets up the loop in the page, fixes the frame count and the
// sample frames, and unites the reported areas into one box. sampleShots then plays the sample
// frames again and keeps a picture of each. It must come second, because it reads the frame list
// that sampleRects fills and needs the page already set up.
async::Task<PagePatcher::Sampled> PagePatcher::sampleBoxes(FilmView* web, nlohmann::json page,
                                                           std::vector<std::string> ids,
                                                           std::int64_t fps, double scale) {
  Sampled sampled = co_await sampleRects(web, std::move(page), std::move(ids), fps, scale);
  co_await sampleShots(web, sampled, fps);
  co_return sampled;
}

async::Task<PagePatcher::Sampled> PagePatcher::sampleRects(FilmView* web, nlohmann::json page,
                                                           std::vector<std::string> ids,
                                                           std::int64_t fps, double scale) {
  const nlohmann::json args = {{"pages", nlohmann::json::array({std::move(page)})}, {"fps", fps}};
  const nlohmann::json reply =
      co_await film::answered(pages_.alive(web).call(std::string(film::kSetupLoop), args),
                              settings_.setupLimit, film::kNotReady, logName());
  const auto loop = patch::loopReply(reply);
  if (!loop) throw RenderFailure("keine Schleife");
  const auto frames = plan::frameCount(loop->duration, fps);
  if (!frames) throw RenderFailure("Seite zu lang");
  // The intro arrives in milliseconds, hence the division; when no frame can be derived from it,
  // the intro counts as the whole loop.
  const std::int64_t intro = plan::frameAt(loop->intro / 1000.0, fps).value_or(*frames);

  Sampled sampled;
  sampled.loop = loop->text();
  sampled.frames = *frames;
  sampled.at = patch::sampleFrames(*frames, intro);
  const std::int64_t step = patch::visitStep(fps);
  const nlohmann::json idList = ids;
  // The visited frames go to the page in batches: one call plays them all and gives their
  // areas.
  nlohmann::json times = nlohmann::json::array();
  for (std::int64_t n = 0; n < *frames; ++n) {
    // The binary search relies on the sample frames being in ascending order.
    const bool sample = std::binary_search(sampled.at.begin(), sampled.at.end(), n);
    // Frames between steps are visited only if they are samples; times are in milliseconds, so
    // frame 10 at 25 fps goes out as 400.
    if (n % step == 0 || sample) times.push_back(double(n) * 1000.0 / double(fps));
    const auto count = std::int64_t(times.size());
    // A batch leaves when full or at the loop's last frame, which flushes the remainder even if
    // that frame is not visited itself.
    if (count == 0 || (n + 1 < *frames && count < patch::kVisitBatch)) continue;
    co_await async::checkCancelled();
    nlohmann::json visit = {{"ts", std::exchange(times, nlohmann::json::array())}, {"ids", idList}};
    // The time limit grows with the batch, as one call plays `count` frames.
    const nlohmann::json rects = co_await film::answered(
        pages_.alive(web).call(std::string(film::kFramesRects), std::move(visit)),
        settings_.frameLimit * count, film::kHanging, logName());
    if (rects.is_array()) {
      for (const auto& rect : rects) {
        sampled.box = Box::unite(sampled.box, patch::boxOfRect(rect, scale));
      }
    }
  }
  co_return sampled;
}

async::Task<void> PagePatcher::sampleShots(FilmView* web, Sampled& sampled, std::int64_t fps) {
  const auto pool = platform::media::FramePool::make(platform::media::PixelFormat::bgra,
                                                     web->width(), web->height(), 1);
  for (const std::int64_t n : sampled.at) {
    co_await async::checkCancelled();
    nlohmann::json args = {{"t", double(n) * 1000.0 / double(fps)}};
    // The page must have answered for this frame before the snapshot, or the picture could show
    // the previous one.
    co_await film::answered(pages_.alive(web).call(std::string(film::kFrame), std::move(args)),
                            settings_.frameLimit, film::kHanging, logName());
    auto shot = co_await film::answered(pages_.alive(web).snapshot(pool), settings_.frameLimit,
                                        film::kHanging, logName());
    // Failing here keeps the shots parallel to `at`: shot k shows frame at[k].
    if (!shot) throw RenderFailure("Foto leer");
    sampled.shots.push_back(std::move(shot));
  }
}

}  // namespace pagevideo
