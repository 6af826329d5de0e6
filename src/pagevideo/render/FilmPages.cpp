/*
 * Opens web views on the film page, brings them to a usable state and closes them again. Opening
 * checks the address, wires the view's events to a Continuation, starts the load inside its wait,
 * then polls for readiness and runs the preparing scripts. A page can be closed during any of
 * these awaits, so a view pointer goes through alive before it is used again. The closing methods
 * destroy a view before they resume its pending load with an error.
 */
#include "pagevideo/render/FilmPages.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "async/CancelToken.h"
#include "async/Timeout.h"
#include "core/Log.h"
#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/RenderFailure.h"

namespace pagevideo {
namespace {

std::exception_ptr failure(const std::string& text) {
  return std::make_exception_ptr(RenderFailure(text));
}

}  // namespace

std::unique_ptr<FilmPages::FilmView> FilmPages::makeFilmWindow(std::int64_t width,
                                                               std::int64_t height) {
  return std::make_unique<FilmView>(int(width), int(height));
}

// The pointer is compared with the owned views and dereferenced only after a match. The null test
// matters because main_ is itself null while no main page is open.
FilmPages::FilmView& FilmPages::alive(FilmView* view) const {
  if (view && main_.get() == view) return *view;
  for (const auto& extra : extras_) {
    if (view && extra->web.get() == view) return *view;
  }
  throw RenderFailure("abgebrochen");
}

async::Task<bool> FilmPages::pollReadiness(FilmView* view) {
  // A script error is "not ready yet"; a page that does not answer at all hangs.
  auto evaluate = [this, view]() -> async::Task<nlohmann::json> {
    // A script error leaves here as GioError, which film::pollReadiness counts as one failed poll.
    // Silence past the limit is thrown as RenderFailure instead, which ends the polling at once
    // rather than spending the step limit again on each remaining poll.
    auto reply = co_await async::timeout(settings_.stepLimit,
                                         alive(view).evaluate(std::string(film::kReadiness)));
    if (!reply) {
      core::logWarn(logName() + ": " + film::kNotReady + " (keine Antwort)");
      throw RenderFailure(film::kNotReady);
    }
    co_return std::move(*reply);
  };
  co_return co_await film::pollReadiness(std::move(evaluate), settings_.readinessPolls,
                                         settings_.readinessInterval);
}

async::Task<void> FilmPages::prepare(FilmView* view, std::string_view fontsScript,
                                     bool windowSize) {
  if (windowSize) {
    co_await film::answered(alive(view).evaluate(std::string(film::kWindowSize)),
                            settings_.stepLimit, film::kNotReady, logName());
  }
  co_await film::answered(alive(view).evaluate(std::string(film::kFrameShim)), settings_.stepLimit,
                          film::kNotReady, logName());
  try {
    // A passed limit gives an empty result that is dropped here, so slow fonts do not fail the
    // page either. A page closed meanwhile still ends the preparation, since alive throws
    // RenderFailure.
    co_await async::timeout(settings_.stepLimit, alive(view).call(std::string(fontsScript)));
  } catch (const async::GioError&) {
    // the page's fonts are its own business
  }
}

async::Task<FilmPages::FilmView*> FilmPages::openMain(std::int64_t width, std::int64_t height,
                                                      std::string base) {
  // Checked before anything is touched: a refused address leaves the current main page and its
  // pending load as they were.
  auto url = film::pageAddress(base);
  if (!url) throw RenderFailure("Filmseite lädt nicht: Adresse nicht erlaubt");

  // A load of an earlier main page still waiting ends with that page.
  loaded_.resume(failure("abgebrochen"));
  main_ = makeFilmWindow(width, height);
  FilmView* view = main_.get();
  // The handlers resume loaded_, which successive main pages share; that is why the earlier wait
  // has to be ended before this page starts its own.
  main_->setEvents({
      .finished = [this] { loaded_.resume(); },
      .failed =
          [this](const async::GioError& error) {
            loaded_.resume(failure(std::string("Filmseite lädt nicht: ") + error.what()));
          },
      .processEnded =
          [this] {
            // The running render or still image cannot go on without its main page.
            if (mainEnded_) mainEnded_();
            loaded_.resume(failure("Web-Prozess beendet"));
          },
  });
  std::function<void()> start = [view, address = *url, limit = settings_.loadLimit] {
    view->load(address, limit);
  };
  // wait stores its state before it runs start, so a failure reported while load is still running
  // already finds a task to resume.
  co_await loaded_.wait(std::move(start));

  if (!co_await pollReadiness(view)) throw RenderFailure(film::kNotReady);
  co_await prepare(view, film::kReportedFonts, true);
  // The page may have been closed during the last script; checking again keeps a pointer to a
  // destroyed view from being returned.
  co_return &alive(view);
}

async::Task<FilmPages::FilmView*> FilmPages::openExtra(
    std::int64_t width, std::int64_t height, std::string base,
    std::optional<platform::web::PageArea> area) {
  auto url = film::pageAddress(base);
  if (!url) throw RenderFailure("Filmseite lädt nicht: Adresse nicht erlaubt");

  auto page = std::make_unique<ExtraPage>();
  page->web = area ? std::make_unique<FilmView>(int(width), int(height), *area)
                   : makeFilmWindow(width, height);
  // The ExtraPage lives on the heap, so this pointer and the handlers holding it stay valid when
  // the owner moves into extras_ and when that vector grows.
  ExtraPage* p = page.get();
  FilmView* view = page->web.get();
  view->setEvents({
      .finished = [p] { p->done.resume(); },
      .failed =
          [p](const async::GioError& error) { p->done.resume(std::make_exception_ptr(error)); },
      .processEnded = [p] { p->done.resume(failure("Webprozess beendet")); },
  });
  // Listed before the load starts, so that alive finds the view and the closing methods can end
  // its wait.
  extras_.push_back(std::move(page));
  std::function<void()> start = [view, address = *url, limit = settings_.loadLimit] {
    view->load(address, limit);
  };
  // An area view that did not open is closed at once: only its opener knows it.
  try {
    co_await p->done.wait(std::move(start));
    if (!co_await pollReadiness(view)) {
      if (area) closeExtra(view);
      co_return nullptr;
    }
    co_await prepare(view, film::kSilentFonts, false);
  } catch (...) {
    // If the page was closed from elsewhere, it has already left extras_ and this call does
    // nothing.
    if (area) closeExtra(view);
    throw;
  }
  co_return &alive(view);
}

void FilmPages::closeExtra(FilmView* view) {
  const auto it = std::find_if(extras_.begin(), extras_.end(),
                               [view](const auto& extra) { return extra->web.get() == view; });
  if (it == extras_.end()) return;
  // The page leaves the list first, so alive no longer accepts it. The local owner then keeps its
  // Continuation in existence until the wait has been resumed.
  auto closing = std::move(*it);
  extras_.erase(it);
  closing->web.reset();
  closing->done.resume(failure("abgebrochen"));
}

void FilmPages::closeExtras() {
  // The list is emptied before any view is destroyed, so extras_ is not changed while it is being
  // walked and already counts no pages.
  auto closing = std::exchange(extras_, {});
  for (auto& extra : closing) {
    extra->web.reset();
    extra->done.resume(failure("abgebrochen"));
  }
}

void FilmPages::closeMain() {
  main_.reset();
  loaded_.resume(failure("abgebrochen"));
}

void FilmPages::closeAll() {
  // The views go first, so no navigation event arrives while the waits are ended.
  auto closing = std::exchange(extras_, {});
  for (auto& extra : closing) {
    extra->web.reset();
    extra->done.resume(failure("abgebrochen"));
  }
  main_.reset();
  loaded_.resume(failure("abgebrochen"));
}

}  // namespace pagevideo
