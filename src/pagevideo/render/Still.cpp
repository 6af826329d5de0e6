// Still images of one page: the preview pictures of the page thumbnails.

#include <exception>
#include <utility>

#include "async/Background.h"
#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/image/JpegEncoding.h"
#include "platform/media/FramePool.h"

namespace pagevideo {

namespace {

constexpr double kStillQuality = 0.82;

// The RGB picture of a BGRA frame.
platform::image::Image rgbOf(const platform::media::VideoFrame& frame) {
  platform::image::Image image;
  image.width = frame.width;
  image.height = frame.height;
  image.rgb.resize(std::size_t(frame.width) * std::size_t(frame.height) * 3);
  const std::uint8_t* in = frame.bgra.data();
  std::uint8_t* out = image.rgb.data();
  // Each side is widened before multiplying, so the pixel count is not computed in int.
  for (std::size_t i = 0, n = std::size_t(frame.width) * std::size_t(frame.height); i < n; ++i) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    in += 4;
    out += 3;
  }
  return image;
}

}  // namespace

// Wraps takeStill so that closeAll runs whether the picture succeeds or fails; the error is held
// until then and rethrown unchanged.
async::Task<std::vector<std::uint8_t>> PageVideoRenderer::still(nlohmann::json page,
                                                                std::int64_t width,
                                                                std::int64_t height,
                                                                std::string base) {
  std::exception_ptr error;
  std::vector<std::uint8_t> jpeg;
  try {
    // Named first: g++ 12 destroys a temporary argument of a coroutine twice.
    auto taking = takeStill(std::move(page), width, height, std::move(base));
    auto run = stoppable(std::move(taking));
    jpeg = co_await std::move(run);
  } catch (...) {
    error = std::current_exception();
  }
  closeAll();
  if (error) std::rethrow_exception(error);
  co_return jpeg;
}

// Works in a fixed order: open a view, set up the page, show one moment, snapshot it, encode it.
// Each step awaits the one before, and any failure leaves as an exception for still to handle.
async::Task<std::vector<std::uint8_t>> PageVideoRenderer::takeStill(nlohmann::json page,
                                                                    std::int64_t width,
                                                                    std::int64_t height,
                                                                    std::string base) {
  FilmView* view = co_await open(width, height, std::move(base));
  // The page is wrapped in an explicit array, so the script receives a list even for this single
  // page.
  nlohmann::json setupArgs = {{"pages", nlohmann::json::array({std::move(page)})}};
  auto reply = co_await film::answered(
      alive(view).call(std::string(film::kSetupStill), std::move(setupArgs)), settings_.setupLimit,
      film::kNotReady, logName());
  // The moment to show is derived from the set-up reply, so set-up has to be answered first.
  nlohmann::json frameArgs = {{"t", film::stillMoment(reply)}};
  // Awaited although its answer is unused: the snapshot below must not start before the page has
  // answered for this moment.
  co_await film::answered(alive(view).call(std::string(film::kFrame), std::move(frameArgs)),
                          settings_.frameLimit, film::kHanging, logName());
  // One BGRA frame is enough for a still, and rgbOf relies on that byte order. The size is the
  // view's own, not the requested width and height.
  auto pool = platform::media::FramePool::make(platform::media::PixelFormat::bgra,
                                               alive(view).width(), alive(view).height(), 1);
  auto frame = co_await film::answered(alive(view).snapshot(pool), settings_.frameLimit,
                                       film::kHanging, logName());
  // Captures its own copy of the frame handle; colour conversion and JPEG encoding both run inside
  // the background work.
  auto encode = [frame] { return platform::image::encodeJPEG(rgbOf(*frame), kStillQuality); };
  auto jpeg = co_await async::background(std::move(encode));
  // A missing result and an empty one both become a failure, so a caller never receives an empty
  // picture.
  if (!jpeg || jpeg->empty()) throw Failure("Standbild leer");
  co_return std::move(*jpeg);
}

}  // namespace pagevideo
