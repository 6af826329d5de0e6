// The life of one run: taking the job in, rendering it into the local store, delivering it
// (upload or announcement), reporting failures and ending the run.

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "async/CancelToken.h"
#include "core/LogText.h"
#include "core/Numbers.h"
#include "pagevideo/service/PageVideoService.h"
#include "pagevideo/service/Reports.h"
#include "platform/FreeMemory.h"

namespace pagevideo {

namespace {

// Both intervals count from the start of the render, so neither check happens in its first
// seconds.
constexpr auto kYieldEvery = std::chrono::seconds(4);
constexpr auto kPauseCheckEvery = std::chrono::seconds(20);

int shortSide(const server::PrerenderJob& job) { return std::min(job.width, job.height); }

std::string warnText(const std::string& key, const std::string& text) {
  return "Seitenvideo " + key + ": nicht gelungen (" + text + ") – der Server übernimmt";
}

PageVideoRenderer::Job renderOrder(const server::PrerenderJob& job,
                                   const std::vector<std::filesystem::path>& extraFiles) {
  PageVideoRenderer::Job order;
  order.width = job.width;
  order.height = job.height;
  order.fps = job.fps;
  order.seconds = job.seconds;
  order.pages = nlohmann::json::array();
  for (const auto& page : job.pages) order.pages.push_back(page);
  order.loop = job.loop;
  order.hevc = job.codec == "hevc10";
  order.clip = job.clip;
  if (job.base) {
    order.previous =
        PageVideoRenderer::Previous{job.base->url, job.base->layout, job.base->loop, job.base->gen};
  }
  // Outputs and files are paired by index; the shorter list sets the count, so neither is read
  // past its end.
  const auto count = std::min(job.extra.size(), extraFiles.size());
  for (std::size_t i = 0; i < count; ++i) {
    order.extra.push_back({job.extra[i].width, job.extra[i].height, extraFiles[i]});
  }
  return order;
}

}  // namespace

// The key becomes the file name unchanged. The render writes to ".teil"; ".mp4" is the stored
// video that gets uploaded.
std::filesystem::path PageVideoService::outputFile(const std::string& key,
                                                   const char* extension) const {
  return videos_.directory() / (key + extension);
}

// Compares main and extra keys on both sides, because an extra output of one job may be the main
// video of another. Returns the first key already taken, or an empty string when the job can
// start.
std::string PageVideoService::collision(const Job& job) const {
  std::vector<std::string> wanted{job.key};
  for (const auto& extra : job.extra) wanted.push_back(extra.key);
  for (const auto& [key, run] : runs_) {
    for (const auto& taken : run->keys()) {
      if (std::find(wanted.begin(), wanted.end(), taken) != wanted.end()) return taken;
    }
  }
  return "";
}

// Decides without suspending whether the job is taken, and registers the run before its task is
// spawned. An invalid job is logged and reported to the server; a collision is only logged.
void PageVideoService::startRun(Job job, const core::LoadSample& sample) {
  // Finished tasks are dropped here, when the next job arrives, so the list does not grow with
  // every job.
  std::erase_if(jobs_, [](const async::ScopedTask& t) { return !t.active(); });
  if (!job.invalid.empty()) {
    log_.warn(warnText(job.key, job.invalid));
    keep(report(job.key, job.invalid));
    return;
  }
  for (const auto& refused : job.refusedExtraKeys) {
    log_.warn("Seitenvideo " + job.key + ": Zusatzausgabe mit ungültigem Schlüssel „" +
              core::oneLine(refused, 80) + "“ übergangen");
  }
  // Every key names a file of the store: an extra output under the job's own key or twice
  // would have two writers on one file.
  std::set<std::string> seen{job.key};
  // The set already holds the job's own key, so that key and any second use of an extra key fail
  // to insert and are removed; the first use stays.
  std::erase_if(job.extra, [&](const server::ExtraOut& e) { return !seen.insert(e.key).second; });
  if (auto taken = collision(job); !taken.empty()) {
    log_.warn("Seitenvideo " + job.key + ": " + taken +
              " wird hier schon gerechnet – Auftrag nicht angenommen");
    return;
  }
  auto run = std::make_shared<Run>();
  // From here on the job is read through the run; the parameter has been moved from.
  run->job = std::move(job);
  run->started = async::clock().now();
  // A transition runs to its end once started: the service's stop reaches page renders only.
  run->stop = async::CancelToken::childOf(run->job.seam ? nullptr : stopToken_);
  run->renderer->settings().api =
      &api_;  // an older video offered for patching comes through the client
  run->renderer->settings().key = run->job.key;
  const std::string key = run->job.key;
  // Registered before the start rules and the log line, so that the count of simultaneous jobs
  // includes this one.
  runs_[key] = run;
  activeCount.set(std::int64_t(runs_.size()));
  // Fills in the page limit and the pause that the log line below reads back from the renderer's
  // settings.
  const Capacity cap = applyStartRules(run, sample);
  if (!run->job.seam) {
    const auto& j = run->job;
    std::string line =
        "Seitenvideo " + key + ": " + std::to_string(j.width) + "×" + std::to_string(j.height) +
        ", " + std::to_string(static_cast<long long>(j.seconds)) + " s – wird gerechnet (bis " +
        std::to_string(run->renderer->settings().parallel) + " Filmseiten: " + cap.text + "; ";
    if (runs_.size() >= 2) line += std::to_string(runs_.size()) + ". Auftrag zugleich, ";
    // The conversion cuts off decimals; the tiny addend keeps a product that lands just under a
    // whole number from showing one millisecond less.
    line += "Pause je Bild " +
            std::to_string(static_cast<long long>(run->renderer->settings().breath * 1000 + 1e-9)) +
            " ms)";
    log_.info(line);
  }
  refreshPhase();
  jobs_.emplace_back(async::spawn(jobTask(run)));
}

async::Task<void> PageVideoService::jobTask(RunPtr run) {
  if (run->job.seam) {
    co_await runTransition(run);
  } else {
    co_await renderPage(run);
  }
  // The run is taken off the books before the memory is returned, so the loop can ask for the next
  // job without waiting for that.
  endRun(run);
  // The job's frames, encoders and decoders are gone; what the allocator kept of them goes back.
  co_await platform::returnFreeMemoryAfterJob(returnMemory);
}

void PageVideoService::endRun(const RunPtr& run) {
  auto it = runs_.find(run->job.key);
  // The pointer is compared as well as the key, so that only this run's own entry is erased.
  if (it != runs_.end() && it->second == run) runs_.erase(it);
  // The entry is keyed by the run's bare address, so it has to go while the run still exists; a
  // later run could get the same address.
  checks_.erase(run.get());
  activeCount.set(std::int64_t(runs_.size()));
  // Clears the time of the next ask before wakeUp, so that the woken step finds the ask due.
  pacing_ = pacing_.runEnded(async::clock().now());
  refreshPhase();
  wakeUp();
}

// Runs the job from render to delivery and sends every error except a cancellation to failure. The
// set of delivered extras lives here because deliver fills it and failure needs it after an
// exception.
async::Task<void> PageVideoService::renderPage(RunPtr run) {
  const Job& job = run->job;
  const auto main = outputFile(job.key, ".teil");
  std::vector<std::filesystem::path> extras;
  for (const auto& extra : job.extra) extras.push_back(outputFile(extra.key, ".teil"));
  std::set<std::string> delivered;
  std::exception_ptr error;
  try {
    std::error_code ec;
    // Both the store's record and the file itself are required; with only one of them the page is
    // rendered again.
    if (videos_.known().count(job.key) &&
        std::filesystem::exists(outputFile(job.key, ".mp4"), ec)) {
      log_.info("Seitenvideo " + job.key + ": liegt schon auf diesem Rechner");
      // Arguments of awaited calls are named first: g++ 12 destroys a temporary argument of a
      // coroutine twice.
      Rendered here{std::nullopt, 0, "lag schon hier", false};
      co_await settle(run, std::move(here), delivered);
    } else {
      Rendered rendered = co_await runRenderer(run, main, extras);
      co_await finishPageJob(run, std::move(rendered), delivered);
    }
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    // The error is kept and handled after the block because co_await is not allowed inside a catch
    // handler.
    error = std::current_exception();
  }
  if (error) co_await failure(run, error, delivered);
}

async::Task<PageVideoService::Rendered> PageVideoService::runRenderer(
    RunPtr run, std::filesystem::path main, std::vector<std::filesystem::path> extras) {
  const Job& job = run->job;
  auto renderer = run->renderer;
  PageVideoRenderer::Job order = renderOrder(job, extras);
  // Refused before any file or film page is made.
  PageVideoRenderer::checkJob(order, renderer->settings().breath);
  const auto now = async::clock().now();
  checks_[run.get()] = Checks{now, now};
  std::weak_ptr<PageVideoService*> weakService = alive_;
  std::weak_ptr<Run> weakRun = run;
  // The callback holds the service and the run weakly, so a late progress call after either has
  // gone does nothing.
  renderer->settings().onProgress = [weakService, weakRun](std::int64_t done, std::int64_t total) {
    if (auto service = weakService.lock()) (*service)->progress(weakRun, done, total);
  };
  std::string base = playBase();
  // The render runs under the run's stop token; the job task's own end (the service going)
  // stops it too. A stopped render is a failure of the job, reported by this task.
  const auto own = co_await async::currentToken();
  std::weak_ptr<async::CancelToken> weakStop = run->stop;
  // Declared outside the condition so that the registration lasts through the whole render and not
  // just the if block.
  async::CancelToken::Registration ownEnd;
  if (own) {
    ownEnd = own->onCancel([weakStop] {
      if (auto stop = weakStop.lock()) stop->cancel();
    });
  }
  auto rendering = render(*renderer, std::move(order), std::move(base), main);
  RenderResult result;
  try {
    auto stoppable = std::move(rendering).withToken(run->stop);  // named: see async::timeout
    result = co_await stoppable;
  } catch (const async::Cancelled&) {
    // Two tokens can stop the render. If the task itself was cancelled the cancellation passes on
    // unreported; if only the run's stop was set, by a yield or a pause, it becomes a failure that
    // renderPage handles.
    if (own && own->cancelled()) throw;
    throw PageVideoRenderer::Failure("abgebrochen");
  }
  std::string note = result.note;
  if (result.stillFrames >= 1) {
    note += ", " + std::to_string(result.stillFrames) + " Bilder standen still";
  }
  log_.info("Seitenvideo " + job.key + ": " + note);
  // A full render starts at 0. A patched video counts one up from its base: base gen 3 gives 4,
  // and a patch without a base gives 1.
  std::int64_t gen = 0;
  if (result.patched) gen = job.base ? job.base->gen + 1 : 1;
  co_return Rendered{result.loop, gen, note, result.wroteExtra};
}

// Called by the renderer as frames are finished. Besides the display it drives the two periodic
// checks that can end a render early: whether the server wants the job back and whether the
// service should pause.
void PageVideoService::progress(const std::weak_ptr<Run>& weakRun, std::int64_t done,
                                std::int64_t total) {
  auto run = weakRun.lock();
  if (!run) return;
  const auto now = async::clock().now();
  auto& checks = checks_[run.get()];
  if (now - checks.yieldAt > kYieldEvery) {
    // Set before the request goes out, so that progress calls in the next 4 seconds start no
    // second one.
    checks.yieldAt = now;
    keep(askYield(weakRun, done, total));
  }
  // 45 of 180 frames give 25; an unknown total shows 0 instead of dividing by zero.
  run->percent = total >= 1 ? static_cast<int>(done * 100 / total) : 0;
  // There is one phase for all runs, so only the run started first writes its percentage;
  // otherwise the display would jump between jobs.
  const Run* earliest = nullptr;
  for (const auto& [key, r] : runs_) {
    if (!earliest || r->started < earliest->started) earliest = r.get();
  }
  if (earliest == run.get() || runs_.size() == 1) {
    phase.set(Phase::rendering(run->percent, shortSide(run->job)));
  }
  if (now - checks.pauseAt > kPauseCheckEvery) {
    checks.pauseAt = now;
    // The same rules that keep the loop from asking stop a render that runs.
    if (pauseReason(takeSample())) run->stop->cancel();
  }
}

// Holds the run only weakly across the request, since it may end while the server answers; the key
// is copied beforehand for the call and the log line.
async::Task<void> PageVideoService::askYield(std::weak_ptr<Run> weakRun, std::int64_t done,
                                             std::int64_t total) {
  std::string key;
  if (auto run = weakRun.lock()) key = run->job.key;
  if (key.empty()) co_return;
  // A failed call answers false.
  const bool yielded = co_await api_.yieldJob(key, videos_.helperID(), done, total);
  if (!yielded) co_return;
  log_.info("Seitenvideo " + key + ": abgegeben, eine Änderung geht vor");
  if (auto run = weakRun.lock()) {
    // Set before the stop, because failure reads this flag to tell a job handed back from one that
    // went wrong.
    run->yielded = true;
    run->stop->cancel();
  }
}

async::Task<void> PageVideoService::finishPageJob(RunPtr run, Rendered rendered,
                                                  std::set<std::string>& delivered) {
  const Job& job = run->job;
  auto token = co_await async::currentToken();
  // A stop that came as the render was finishing is caught here, before the video enters the
  // store.
  if ((token && token->cancelled()) || !loop_.active()) {
    throw PageVideoRenderer::Failure("abgebrochen");
  }
  if (rendered.loop) {
    log_.info("Seitenvideo " + job.key + ": Einblendung " +
              core::formatFixed(rendered.loop->intro, 2) + " s + Schleife " +
              core::formatFixed(rendered.loop->loop, 2) + " s");
  }
  // Comes before settle because deliver uploads the ".mp4" and asks the store for this key's loop.
  videos_.commit(job.key, rendered.loop);
  co_await settle(run, std::move(rendered), delivered);
}

async::Task<void> PageVideoService::settle(RunPtr run, Rendered rendered,
                                           std::set<std::string>& delivered) {
  const Job& job = run->job;
  if (job.upload) {
    co_await deliver(run, rendered, delivered);
    co_return;
  }
  // The server is told that the video is held here; a yes means it wants the file after all.
  // Otherwise the video stays local, and the extras are reported so that the server does not wait
  // for them.
  if (co_await api_.keepLocal(job.key, videos_.helperID())) {
    co_await deliver(run, rendered, delivered);
    co_return;
  }
  const std::string reason = "bleibt auf diesem Mac";
  co_await failExtras(job, reason, delivered);
  finish(*run, "bleibt auf diesem Rechner");
}

// Extras go first and may fail singly: the error is logged, the key stays out of the delivered
// set, and failExtras reports it. An error in the main upload leaves this method and reaches
// failure, which skips the extras already delivered.
async::Task<void> PageVideoService::deliver(RunPtr run, const Rendered& rendered,
                                            std::set<std::string>& delivered) {
  const Job& job = run->job;
  run->uploading = true;
  refreshPhase();
  if (rendered.wroteExtra) {
    for (const auto& extra : job.extra) {
      std::exception_ptr error;
      try {
        // An extra output shows the same film as the main video, so it takes the loop stored under
        // the main key.
        auto upload = api_.uploadPageVideo(extra.key, outputFile(extra.key, ".teil"),
                                           videos_.videoLoop(job.key), 0, "Mac, mitgeschrieben");
        co_await std::move(upload);
        delivered.insert(extra.key);
      } catch (const async::Cancelled&) {
        throw;
      } catch (...) {
        error = std::current_exception();
      }
      if (error) {
        log_.warn("Seitenvideo " + extra.key + ": H.264 nicht hochgeladen (" + logText(error) +
                  ")");
      }
    }
  }
  const std::string reason = "nicht mitgeschrieben";
  // Also covers a render that wrote no extras: the set is then empty and each of them is reported.
  co_await failExtras(job, reason, delivered);
  auto upload =
      api_.uploadPageVideo(job.key, outputFile(job.key, ".mp4"), videos_.videoLoop(job.key),
                           rendered.gen, "Mac, " + rendered.note);
  co_await std::move(upload);
  finish(*run, "auch hochgeladen");
}

void PageVideoService::finish(const Run& run, const std::string& text) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(async::clock().now() - run.started).count();
  log_.info("Seitenvideo " + run.job.key + ": fertig (" + std::to_string(seconds) + " s, " + text +
            ")" + run.paceNote());
  lastDone.set(Done{async::clock().wallNow(), shortSide(run.job), run.job.seconds});
  doneCount.set(doneCount.get() + 1);
  // Removes only the partial files; the stored ".mp4" stays.
  removeOutputs(run.job);
}

async::Task<void> PageVideoService::failure(RunPtr run, std::exception_ptr error,
                                            const std::set<std::string>& delivered) {
  const Job& job = run->job;
  const std::string text = failureText(error);
  // Checked before anything is logged as a warning: after a yield the error is just the stop that
  // askYield caused.
  if (run->yielded) {
    // The server took the job back: nothing to report for it.
    const std::string reason = "abgegeben";
    co_await failExtras(job, reason, delivered);
    pacing_ = pacing_.yielded();
    removeOutputs(job);
    co_return;
  }
  log_.warn(warnText(job.key, logText(error)));
  const std::string reason = "Vorlage nicht gelungen";
  co_await failExtras(job, reason, delivered);
  bool notWanted = false;
  // Rethrown only to look at its type. Errors other than an APIError are swallowed here and leave
  // the flag false, so they are reported; the await has to stand outside the handlers.
  try {
    std::rethrow_exception(error);
  } catch (const server::APIError& e) {
    notWanted = e.code() == "prerender_not_wanted";
  } catch (...) {
  }
  if (!notWanted) co_await report(job.key, text);
  removeOutputs(job);
}

// The reason is taken by value, so the coroutine has its own copy across the awaits. The job and
// the set are references and must outlive the call; the callers await it directly.
async::Task<void> PageVideoService::failExtras(const Job& job, std::string reason,
                                               const std::set<std::string>& delivered) {
  for (const auto& extra : job.extra) {
    if (delivered.count(extra.key)) continue;
    co_await report(extra.key, reason);
  }
}

void PageVideoService::removeOutputs(const Job& job) {
  // With an error code a failed removal does not throw, and a file that was never written is no
  // error.
  std::error_code ec;
  std::filesystem::remove(outputFile(job.key, ".teil"), ec);
  for (const auto& extra : job.extra) std::filesystem::remove(outputFile(extra.key, ".teil"), ec);
}

}  // namespace pagevideo
