#pragma once

// pagevideo/render: the page-video renderer: its records and error, the off-screen film pages
// and their scripts, the frame loop, sections on more film pages and in section helpers, the
// patcher of older videos (PagePatcher), the page-video writer with its encoder settings, the
// frame smoother, the joining of section files, still images and page thumbnails. Includes
// server/, core/, platform/ (media, web, image, http, process) and async/ only (playback/ is
// below it too); no FFmpeg or WebKit type passes through here.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/CancelToken.h"
#include "async/Clock.h"
#include "async/Task.h"
#include "pagevideo/render/FilmPages.h"
#include "pagevideo/render/RenderFailure.h"
#include "pagevideo/render/RenderJob.h"
#include "pagevideo/render/RenderResult.h"
#include "pagevideo/render/RenderSettings.h"
#include "platform/media/VideoFrame.h"
#include "platform/web/FilmView.h"

namespace platform::process {
class Conversation;
class ParentLink;
}  // namespace platform::process

namespace pagevideo {

// Turns one signage page into an MP4 page video. One renderer serves one job (or one still
// image) at a time and owns the film pages it opens: the main one and the extra ones of
// sections and probes, all closed by `closeAll` and by its destructor. It works as its
// settings say and tells what it made in its result. Main thread only; every operation
// interleaves with others only at its awaits. Its tasks must end (or be cancelled) before it
// is destroyed. A render (or still image) is stopped by cancelling the task that awaits it:
// every await in it then ends with async::Cancelled, and its film pages and files are gone
// when it has ended.
class PageVideoRenderer {
 public:
  using FilmView = platform::web::FilmView;
  using Extra = ExtraOutput;
  using Previous = OlderVideo;
  using Job = RenderJob;
  using Failure = RenderFailure;

  explicit PageVideoRenderer(RenderSettings settings = {}) : settings_(std::move(settings)) {}
  ~PageVideoRenderer() { closeAll(); }
  PageVideoRenderer(const PageVideoRenderer&) = delete;
  PageVideoRenderer& operator=(const PageVideoRenderer&) = delete;

  // How it works; its owner may change the pause and the film pages allowed while it runs.
  RenderSettings& settings() { return settings_; }
  const RenderSettings& settings() const { return settings_; }
  // What the running or the last render found so far (also after it failed or was stopped).
  const RenderResult& result() const { return result_; }

  // The film pages it drives now: the main one, the extra ones and the section helpers'.
  std::int64_t filmPages() const { return pages_.count() + sectionHelpers_; }
  // Counts `n` section helpers as running now for this renderer, each driving a film page of
  // its own (the renderer counts its own; an owner's test may stand in for them).
  void setSectionHelpers(std::int64_t n) { sectionHelpers_ = n; }
  // The main film page while it is open; null once closed.
  FilmView* mainPage() const { return pages_.main(); }
  // The extra film pages open now.
  std::size_t extraPages() const { return pages_.extras(); }
  // Whether the main film page's load is still awaited.
  bool mainPageLoading() const { return pages_.mainLoading(); }
  // "Seitenvideo", followed by the key when there is one: how the log lines begin.
  std::string logName() const { return renderLogName(settings_.key); }

  // Opens the main film page for width × height pixels below the web player base `base` and
  // returns it once ready (also as `mainPage`). Throws Failure: "Filmseite lädt nicht: " + reason,
  // "Web-Prozess beendet", "Filmseite nicht bereit" (also for a script error or a step past
  // its limit), "abgebrochen".
  async::Task<FilmView*> open(std::int64_t width, std::int64_t height, std::string base) {
    return pages_.openMain(width, height, std::move(base));
  }
  // Opens one more film page (appended to `extras` at once) and returns it once ready, or
  // null when it never became ready (it stays in `extras`). A failed load throws the
  // navigation error itself (async::GioError), or Failure "Webprozess beendet"; a script error
  // or a step past its limit Failure "Filmseite nicht bereit".
  // With `area`, the film page shows only that area of a page laid out at the larger size
  // (FilmView's area view); one that does not open is closed again.
  async::Task<FilmView*> openExtraView(std::int64_t width, std::int64_t height, std::string base,
                                       std::optional<platform::web::PageArea> area = {}) {
    return pages_.openExtra(width, height, std::move(base), area);
  }
  // Closes every film page. A main-page or extra-page load still pending fails with
  // "abgebrochen".
  void closeAll() { pages_.closeAll(); }
  // Closes one extra film page (nothing when it is not one).
  void closeExtra(FilmView* view) { pages_.closeExtra(view); }

  // A still image of one page object at width × height pixels: the film page is set up,
  // moved to a representative moment and snapshotted; JPEG data at quality 82. Closes all
  // film pages before it returns or fails. Throws what `open` throws, script and snapshot
  // errors unchanged, and Failure "Standbild leer".
  async::Task<std::vector<std::uint8_t>> still(nlohmann::json page, std::int64_t width,
                                               std::int64_t height, std::string base);

  // Joins the section files, in order, into one MP4 at `out` without re-encoding; each
  // section continues where the previous one ended. The sections are left as they are. On
  // failure `out` is removed. Throws Failure with the texts of the join.
  static async::Task<void> stitchSections(std::vector<std::filesystem::path> sections,
                                          std::filesystem::path out);

  // Is told the frames a section has finished so far.
  using Tick = std::function<void(std::int64_t finished)>;
  // A snapshot of `web` in a frame of `pool`. Throws the snapshot's error, or Failure "Bild
  // leer" when none came.
  static async::Task<std::shared_ptr<platform::media::VideoFrame>> snapshot(
      FilmView* web, std::shared_ptr<platform::media::FramePool> pool);

  // Intro and loop length in seconds.
  using LoopInfo = std::optional<std::pair<double, double>>;
  // The section helper's side of the conversation, run by its `main`: opens the film page,
  // says whether it is ready, renders the section it is given and reports back. When the
  // renderer's side closes, whatever runs stops at once and its files are removed. Returns
  // the process's exit status.
  static async::Task<int> serveSection(platform::process::ParentLink& link);
  // What a section helper hears from the renderer while it works (its own business).
  struct SectionOrders;
  // The line a section helper sends for one log entry.
  static std::string sectionLogLine(std::string_view level, std::string_view text);
  // Refuses a job the renderer cannot take, before anything is allocated: Failure with the
  // German reason.
  static void checkJob(const Job& job, double breath);

  // The loop text ("%.4f,%.4f", intro and loop seconds) of `page` set up on `web` with
  // looping. Throws Failure "keine Schleife", or "Filmseite nicht bereit" when the set-up
  // fails or takes longer than `limit`.
  static async::Task<std::string> probeLoop(FilmView* web, nlohmann::json page, std::int64_t fps,
                                            async::Duration limit = RenderSettings::kSetupLimit);
  // Whether two loop texts agree within half a frame at `fps`, intro and loop each.
  static bool loopsMatch(std::string_view a, std::string_view b, std::int64_t fps);

  // Renders `job` into `out`: resets the result, tries patching the older video when the
  // job offers one, else renders the whole page. Returns the result with the written video's
  // loop, if any. Errors as `renderWhole`; a refused patch is no error (it is noted in the
  // result's `note`).
  async::Task<RenderResult> render(Job job, std::string base, std::filesystem::path out);

 private:
  // Renders the whole page job into `output` and its extras, in sections on several film
  // pages when allowed (falling back to one pass), and closes every film page at the end.
  // Returns the page's loop, if any. Throws Failure ("Seite ohne Dauer", "Ausschnitt außerhalb
  // der Seiten", the job's refusals, the frame loop's texts) or a step's error unchanged.
  async::Task<LoopInfo> renderWhole(Job job, std::string base, std::filesystem::path output);

  RenderSettings settings_;
  RenderResult result_;
  // The film pages; the main one's process ending stops the running render or still image.
  FilmPages pages_{settings_, [this] { mainPageEnded(); }};

  // The film page `view` if it is still open here; else throws Failure "abgebrochen".
  FilmView& alive(FilmView* view) const { return pages_.alive(view); }
  // The running render or still image cannot go on without its main page: it is stopped.
  void mainPageEnded() {
    webProcessEnded_ = true;
    if (auto stop = stop_.lock()) stop->cancel();
  }
  // Runs `body` under a token of its own, a child of the awaiting task's: a stop of that task
  // ends it as usual, and so does the end of the main film page's web content process, which
  // it then reports as Failure "Web-Prozess beendet".
  template <class T>
  async::Task<T> stoppable(async::Task<T> body) {
    const auto outer = co_await async::currentToken();
    const auto stop = async::CancelToken::childOf(outer);
    stop_ = stop;
    webProcessEnded_ = false;
    try {
      auto run = std::move(body).withToken(stop);  // named: see async::timeout
      co_return co_await run;
    } catch (...) {
      if (webProcessEnded_ && !(outer && outer->cancelled())) throw Failure("Web-Prozess beendet");
      throw;
    }
  }
  // The token of the running render or still image; the main film page's process ending
  // cancels it.
  std::weak_ptr<async::CancelToken> stop_;
  bool webProcessEnded_ = false;
  // Threads each encoder of the running pass may use; 0: the default.
  int encoderThreads_ = 0;
  // Section helpers running now for this renderer, each driving a film page of its own.
  std::int64_t sectionHelpers_ = 0;
  async::Task<RenderResult> renderBody(Job job, std::string base, std::filesystem::path out);
  async::Task<std::vector<std::uint8_t>> takeStill(nlohmann::json page, std::int64_t width,
                                                   std::int64_t height, std::string base);

  // Renders frames `from` … `from + total` − 1 in one section per film page of `pages` and
  // per section helper, all at once, and joins each output's sections (named in
  // `sectionFiles`, removed when done). The first failure stops the others and is thrown.
  async::Task<void> runSections(
      const std::vector<FilmView*>& pages,
      std::vector<std::unique_ptr<platform::process::Conversation>>& helpers, Job job,
      std::int64_t from, std::int64_t total, std::vector<std::filesystem::path> outputs,
      std::vector<std::vector<std::filesystem::path>>& sectionFiles);
  // `runSections`, where a failure other than a stop gives false (logged) after the helpers
  // and the section pages are let go, so that the caller renders in one pass.
  async::Task<bool> renderInSections(
      const std::vector<FilmView*>& pages,
      std::vector<std::unique_ptr<platform::process::Conversation>>& helpers, Job job,
      std::int64_t from, std::int64_t total, std::vector<std::filesystem::path> outputs,
      std::vector<std::vector<std::filesystem::path>>& sectionFiles);

  // A section helper's work on its film page, run by `serveSection`.
  struct SectionWork;
};

}  // namespace pagevideo
