#pragma once

// The film pages of one renderer: the main page with its window and the extra pages of
// sections, probes and patch areas, opened below a web player base, made ready (readiness
// poll, window size, frame shim, fonts) within the renderer's limits, and closed. Main thread
// only. A load still awaited when its page closes ends with RenderFailure "abgebrochen".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/Task.h"
#include "pagevideo/render/Continuation.h"
#include "pagevideo/render/RenderSettings.h"
#include "platform/web/FilmView.h"

namespace pagevideo {

class FilmPages {
 public:
  using FilmView = platform::web::FilmView;

  // `settings` (the owner's, read at each step) give the limits and the log name;
  // `mainEnded` is called when the main page's web process ends, before its load fails.
  FilmPages(const RenderSettings& settings, std::function<void()> mainEnded)
      : settings_(settings), mainEnded_(std::move(mainEnded)) {}
  ~FilmPages() { closeAll(); }
  FilmPages(const FilmPages&) = delete;
  FilmPages& operator=(const FilmPages&) = delete;

  // Opens the main film page for width × height pixels below the web player base `base` and
  // returns it once ready (it replaces the one before). Throws RenderFailure: "Filmseite lädt
  // nicht: " + reason, "Web-Prozess beendet", "Filmseite nicht bereit" (also for a script error
  // or a step past its limit), "abgebrochen".
  async::Task<FilmView*> openMain(std::int64_t width, std::int64_t height, std::string base);
  // Opens one more film page (kept at once) and returns it once ready, or null when it never
  // became ready (it stays open). A failed load throws the navigation error itself
  // (async::GioError), or RenderFailure "Webprozess beendet"; a script error or a step past
  // its limit RenderFailure "Filmseite nicht bereit".
  // With `area`, the film page shows only that area of a page laid out at the larger size
  // (FilmView's area view); one that does not open is closed again.
  async::Task<FilmView*> openExtra(std::int64_t width, std::int64_t height, std::string base,
                                   std::optional<platform::web::PageArea> area = {});
  // Closes every film page.
  void closeAll();
  // Closes the main film page.
  void closeMain();
  // Closes the extra film pages.
  void closeExtras();
  // Closes one extra film page (nothing when it is not one).
  void closeExtra(FilmView* view);

  // The film page `view` if it is still open here; else throws RenderFailure "abgebrochen".
  FilmView& alive(FilmView* view) const;
  // The main film page while it is open; null once closed.
  FilmView* main() const { return main_.get(); }
  // The extra film pages open now.
  std::size_t extras() const { return extras_.size(); }
  // The film pages open now, the main one and the extra ones.
  std::int64_t count() const { return (main_ ? 1 : 0) + std::int64_t(extras_.size()); }
  // Whether the main film page's load is still awaited.
  bool mainLoading() const { return loaded_.pending(); }

 private:
  // One extra film page and its pending load.
  struct ExtraPage {
    std::unique_ptr<FilmView> web;
    Continuation done;
  };

  // A film page of width × height pixels in its off-screen window, shown, not loading yet.
  static std::unique_ptr<FilmView> makeFilmWindow(std::int64_t width, std::int64_t height);
  // The readiness poll of `view` with the owner's settings.
  async::Task<bool> pollReadiness(FilmView* view);
  // The steps after readiness: the window size (only when asked), the frame-callback shim
  // and the fonts catalogue `fontsScript`, each within the step limit.
  async::Task<void> prepare(FilmView* view, std::string_view fontsScript, bool windowSize);
  std::string logName() const { return renderLogName(settings_.key); }

  const RenderSettings& settings_;
  std::function<void()> mainEnded_;
  std::unique_ptr<FilmView> main_;  // the main film page with its window
  std::vector<std::unique_ptr<ExtraPage>> extras_;
  Continuation loaded_;  // the main film page's pending load
};

}  // namespace pagevideo
