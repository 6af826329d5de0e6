// A transition job: its plan read, rendered into the store's folder, uploaded, and the file
// removed whatever happens. A transition is never kept, never counted as a finished page
// video, and runs to its end once started: the service's stop reaches only page renders.

#include <chrono>
#include <system_error>

#include "pagevideo/service/PageVideoService.h"
#include "pagevideo/service/Reports.h"
#include "pagevideo/service/SeamRenderer.h"

namespace pagevideo {

async::Task<void> PageVideoService::runTransition(RunPtr run) {
  const auto& object = *run->job.seam;
  const std::string base = playBase ? playBase() : std::string();
  auto spec = SeamRenderer::Spec::parse(object, base);
  if (!spec) {
    // Not logged: the server hears of it, and only for a job it can name.
    if (auto key = object.find("key"); key != object.end() && key->is_string()) {
      const std::string jobKey = key->get<std::string>();
      const std::string reason = "Übergang: Plan unlesbar";
      co_await report(jobKey, reason);
    }
    co_return;
  }
  const std::string key = spec->key;
  const auto out = outputFile(key, ".teil");
  auto seconds = [&run] {
    return std::chrono::duration_cast<std::chrono::seconds>(async::clock().now() - run->started)
        .count();
  };

  SeamRenderer renderer(api_);
  std::weak_ptr<PageVideoService*> weakService = alive_;
  std::weak_ptr<Run> weakRun = run;
  renderer.onProgress = [weakService, weakRun](std::int64_t done, std::int64_t total) {
    auto service = weakService.lock();
    auto r = weakRun.lock();
    if (!service || !r) return;
    r->percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    (*service)->refreshPhase();
  };
  log_.info("Übergang " + key + ": " + std::to_string(spec->frames) + " Bilder – wird gerechnet");

  std::exception_ptr error;
  try {
    // Awaited calls are made first: g++ 12 destroys a temporary argument of a coroutine twice.
    auto rendering = renderer.render(*spec, out);
    co_await std::move(rendering);
    run->uploading = true;
    refreshPhase();
    // Sent to the server word for word.
    const std::string note = "Mac, Übergang, " + std::to_string(seconds()) + " s";
    auto upload = api_.uploadPageVideo(key, out, std::nullopt, 0, note);
    co_await std::move(upload);
    log_.info("Übergang " + key + ": fertig (" + std::to_string(seconds()) + " s)");
  } catch (const async::Cancelled&) {
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    log_.warn("Übergang " + key + ": nicht gelungen (" + logText(error) +
              ") – der Server übernimmt");
    // Sent to the server word for word.
    const std::string reason = "Übergang: " + errorDescription(error);
    co_await report(key, reason);
  }
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
}

}  // namespace pagevideo
