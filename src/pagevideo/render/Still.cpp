// Still images of one page: the preview pictures of the page thumbnails.

#include <exception>
#include <utility>

#include "async/Background.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/image/Jpeg.h"
#include "platform/media/FramePool.h"

namespace pagevideo {

namespace {
constexpr int kStillQuality = 82;
}

async::Task<std::vector<std::uint8_t>> PageVideoRenderer::still(nlohmann::json page,
                                                                std::int64_t width,
                                                                std::int64_t height,
                                                                std::string base) {
  std::exception_ptr error;
  std::vector<std::uint8_t> jpeg;
  try {
    jpeg = co_await takeStill(std::move(page), width, height, std::move(base));
  } catch (...) {
    error = std::current_exception();
  }
  closeAll();
  if (error) std::rethrow_exception(error);
  co_return jpeg;
}

async::Task<std::vector<std::uint8_t>> PageVideoRenderer::takeStill(nlohmann::json page,
                                                                    std::int64_t width,
                                                                    std::int64_t height,
                                                                    std::string base) {
  FilmView* view = co_await open(width, height, std::move(base));
  nlohmann::json setupArgs = {{"pages", nlohmann::json::array({std::move(page)})}};
  auto reply = co_await alive(view).call(std::string(film::kSetupStill), std::move(setupArgs));
  nlohmann::json frameArgs = {{"t", film::stillMoment(reply)}};
  co_await alive(view).call(std::string(film::kFrame), std::move(frameArgs));
  auto pool = platform::media::FramePool::make(platform::media::PixelFormat::bgra,
                                               alive(view).width(), alive(view).height(), 1);
  auto frame = co_await alive(view).snapshot(pool);
  auto encode = [frame]() -> std::vector<std::uint8_t> {
    try {
      return platform::image::encodeJpegBGRX(frame->bgra.data(), frame->width, frame->height,
                                             frame->width * 4, kStillQuality);
    } catch (const std::exception&) {
      return {};
    }
  };
  auto jpeg = co_await async::background(std::move(encode));
  if (jpeg.empty()) throw Failure("Standbild leer");
  co_return jpeg;
}

}  // namespace pagevideo
