/*
 * Runs the background loop that claims figure jobs from the server, has the photogrammetry engine
 * compute them and uploads the result. start() spawns loop(), which waits for the capability
 * check, pauses while the computer is under strain, and hands each claimed job to runJob(). That
 * one fetches the figure, builds, uploads, and gives the photos back if anything fails or is
 * cancelled. The serial in computing_ ties progress callbacks to the job being computed. Releases
 * and progress reports run as tasks in background_, apart from the loop.
 */
#include "models3d/ModelService.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>
#include <utility>

#include <glib.h>

#include "async/CancelToken.h"
#include "async/Sleep.h"
#include "core/LogText.h"
#include "core/Numbers.h"
#include "models3d/Failure.h"
#include "models3d/PhotoLoader.h"
#include "models3d/PhotogrammetryRun.h"
#include "platform/ComputerName.h"
#include "platform/FreeMemory.h"
#include "server/APIError.h"

namespace models3d {
namespace {

using Kind = ModelService::Phase::Kind;

// The text of a job's failure in the log.
std::string failureText(const std::exception& error) {
  // The specific types are tried first, because their own text or status and code say more than
  // the what() used for the rest.
  if (const auto* failure = dynamic_cast<const PhotogrammetryCore::Failure*>(&error)) {
    return failure->text();
  }
  if (const auto* api = dynamic_cast<const server::APIError*>(&error)) {
    return "APIError(" + std::to_string(api->status()) + ", " + api->code() + ")";
  }
  return error.what();
}

server::BuiltModel uploadable(const PhotogrammetryCore::Built& built) {
  server::BuiltModel model;
  model.mesh.assign(built.mesh.begin(), built.mesh.end());
  model.texture.assign(built.texture.begin(), built.texture.end());
  model.triangles = built.triangles;
  model.alignMm = built.alignMm;
  return model;
}

// The id is taken by value because the task outlives the call that spawns it. Finish signals from
// its destructor, so a waiting runJob() is woken also when the request throws or is cancelled.
async::Task<void> giveBack(server::APIClient& api, std::string masterId,
                           std::function<void()> finished) {
  struct Finish {
    std::function<void()> fn;
    ~Finish() { fn(); }
  } finish{std::move(finished)};
  co_await api.dropFailedInputs(std::move(masterId));
}

async::Task<void> sendProgress(server::APIClient& api, std::string masterId, double fraction) {
  co_await api.figureProgress(std::move(masterId), fraction);
}

}  // namespace

ModelService::ModelService(server::APIClient& api, std::unique_ptr<core::SystemLoad> load,
                           std::shared_ptr<PhotogrammetryCore::PhotogrammetryEngine> engine,
                           core::Log& log)
    : claimName(platform::computerName),
      returnMemory(platform::returnFreeMemory),
      api_(api),
      load_(std::move(load)),
      engine_(std::move(engine)),
      log_(log) {
  if (engine_) {
    capableCheck_ = async::spawn(askCapable());
  } else {
    // Without an engine the answer is known at once. The event is set too, so that loop() does not
    // wait for a check that never runs.
    capable.set(false);
    capableKnown_.set();
  }
}

ModelService::~ModelService() {
  // A cancelled job puts its release into background_, so the loop is ended first and the
  // background tasks last.
  loop_.reset();
  capableCheck_.reset();
  background_.clear();
}

async::Task<void> ModelService::askCapable() {
  bool supported = false;
  try {
    supported = co_await engine_->isSupported();
  } catch (const async::Cancelled&) {
    // Cancellation is no answer about the computer: it passes on and leaves `capable` and the
    // event unset. Any other exception counts as not supported.
    throw;
  } catch (const std::exception& e) {
    log_.warn(std::string("3D-Modelle: Prüfung des Rechners fehlgeschlagen: ") + e.what());
  }
  // The value goes in before the event, since loop() reads it as soon as the wait ends.
  capable.set(supported);
  capableKnown_.set();
}

void ModelService::start() {
  if (loop_.active()) return;
  // Only a definite no is refused here. While the check is still running the value is empty, and
  // loop() waits for it.
  if (capable.get() == false) {
    phase.set(Phase::of(Kind::unsupported));
    return;
  }
  phase.set(Phase::of(Kind::idle));
  loop_ = async::spawn(loop());
}

void ModelService::stop() {
  if (loop_.active()) {
    // The loop's job, if any, ends through its cancellation: the computation stops (the
    // engine's programs with it), its folder goes, and the photos are given back.
    loop_.cancel();
    // The cancelled task moves to the background, where its cleanup can finish without stop()
    // waiting. loop_ is then free for another start().
    keep(std::move(loop_));
  }
  loop_.reset();
  // Zero means that no job is computing, so progress() ignores callbacks that still arrive from
  // the stopped one.
  computing_ = 0;
  phase.set(Phase::of(Kind::off));
}

void ModelService::keep(async::ScopedTask task) {
  // Finished tasks are cleared out on each addition; otherwise the list would grow with every
  // progress report.
  std::erase_if(background_, [](const async::ScopedTask& t) { return t.done(); });
  background_.emplace_back(std::move(task));
}

std::optional<std::int64_t> ModelService::percentOf(double fraction) {
  // Must come before the conversion to an integer, which is undefined for NaN. The result then
  // lies between 0 and 99: 0.426 gives 43, -0.2 gives 0, and 0.999 rounds to 100 and is held at
  // 99, as the upload is still to come.
  if (!std::isfinite(fraction)) return std::nullopt;
  const double percent = std::round(std::clamp(fraction, 0.0, 1.0) * 100);
  return std::min<std::int64_t>(static_cast<std::int64_t>(percent), 99);
}

std::string ModelService::shortId(const std::string& masterId) {
  return core::firstCharacters(masterId, 8);
}

std::string ModelService::millimetres(double value) {
  std::string text = core::formatNumber(value);
  // A whole number printed as "2" becomes "2.0"; text that already has a point or an exponent
  // stays as it is.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Gives the first reason that applies, or an empty text when work may go on. The member
// `onBattery` permits working on battery, so the sample's flag counts only without it.
std::string ModelService::pauseReason() {
  auto sample = load_->sample();
  if (sample.onBattery && !onBattery) return "Akkubetrieb";
  if (sample.thermal == core::ThermalState::serious ||
      sample.thermal == core::ThermalState::critical) {
    return "Rechner ist zu warm";
  }
  if (sample.memoryPressure >= 4) return "Arbeitsspeicher knapp";
  return "";
}

async::Task<void> ModelService::loop() {
  if (!capableKnown_.isSet()) co_await capableKnown_.wait();
  if (!capable->value_or(false)) {
    phase.set(Phase::of(Kind::unsupported));
    co_return;
  }
  for (;;) {
    if (const std::string reason = pauseReason(); !reason.empty()) {
      // The phase is left alone while the same reason holds from one check to the next.
      if (phase.get() != Phase::of(Kind::paused, reason))
        phase.set(Phase::of(Kind::paused, reason));
      co_await async::sleep(kPauseWait);
      continue;
    }
    std::optional<server::FigureJob> job;
    try {
      const std::string name = co_await claimName();
      job = co_await api_.nextFigureJob(name);
    } catch (const async::Cancelled&) {
      throw;
    } catch (const std::exception&) {
      // Offline, refused or undecodable: like no job, tried again in a minute.
    }
    if (!job) {
      phase.set(Phase::of(Kind::idle));
      co_await async::sleep(kPauseWait);
      continue;
    }
    // Awaited here, so one loop works on one job at a time and checks the pause reasons again
    // before claiming another.
    co_await runJob(std::move(*job));
    // The photos and meshes of the job are gone; the allocator gives their memory back.
    co_await platform::returnFreeMemoryAfterJob(returnMemory);
  }
}

async::Task<void> ModelService::runJob(server::FigureJob job) {
  const async::MonoTime startedAt = async::clock().now();
  const std::string id = job.masterId;
  const std::string id8 = shortId(id);
  // Identifies this run rather than the figure, so a late callback or cleanup of an older job
  // cannot be mistaken for a newer one.
  const std::uint64_t serial = ++jobs_;
  log_.info("3D-Modell " + id8 + ": " + std::to_string(job.inputs.size()) + " Fotos, Stufe full");

  std::exception_ptr cancelled;
  // Failures are only noted inside the handlers and dealt with after the try block, because
  // co_await is not allowed in a catch handler.
  std::optional<std::string> failure;
  bool figureMissing = false;
  try {
    // Refused before the figure is fetched or a photo loaded; the photos are given back below as
    // for any other failure.
    if (job.inputs.size() > kMaxInputs) {
      failure = "zu viele Fotos (" + std::to_string(job.inputs.size()) + ")";
    } else {
      std::optional<server::Figure> figure;
      try {
        figure = co_await api_.figure(id);
      } catch (const async::Cancelled&) {
        throw;
      } catch (const std::exception&) {
        // Any error while fetching counts as a missing figure, not just an answer that there is
        // none.
        figureMissing = true;
      }
      if (figure) {
        try {
          phase.set(Phase::computingAt(0));
          // progress() needs both this serial and the computing phase, so both are set before the
          // build can report.
          computing_ = serial;
          PhotogrammetryCore::BuildRequest request;
          request.inputs = std::move(job.inputs);
          for (const auto& p : figure->points) request.figure.push_back({p.x, p.y, p.z});
          request.figureGround = figure->ground;
          request.full = true;
          request.temporaryRoot = temporaryRoot;
          auto building = PhotogrammetryCore::build(
              engine_, std::move(request),
              PhotogrammetryCore::withByteBudget(PhotogrammetryCore::photoLoader(api_),
                                                 kMaxJobPhotoBytes),
              [this, serial, id](double fraction) { progress(serial, id, fraction); });
          const PhotogrammetryCore::Built built = co_await std::move(building);
          // Ends the computing stage before the upload phase is set, so a late callback changes
          // nothing.
          if (computing_ == serial) computing_ = 0;

          phase.set(Phase::of(Kind::uploading));
          // An error from this report or from the upload fails the job just like an error in the
          // build.
          co_await api_.figureProgress(id, 0.97);
          const double elapsed =
              std::chrono::duration<double>(async::clock().now() - startedAt).count();
          const auto seconds = static_cast<std::int64_t>(std::llround(elapsed));
          co_await api_.uploadFigure(id, uploadable(built), seconds);

          // Reached only after the upload has succeeded. The seconds count from the start of
          // runJob(), including the fetch and the build but not the upload.
          lastDone.set(Done{async::clock().wallNow(), seconds, built.triangles});
          log_.info("3D-Modell " + id8 + " fertig: " + std::to_string(built.triangles) +
                    " Dreiecke, Abgleich " + millimetres(built.alignMm) + " mm, " +
                    std::to_string(seconds) + " s");
          phase.set(Phase::of(Kind::idle));
        } catch (const async::Cancelled&) {
          throw;
        } catch (const std::exception& e) {
          failure = failureText(e);
        }
      }
    }
  } catch (const async::Cancelled&) {
    cancelled = std::current_exception();
  }
  // Covers the paths that left the build early. After a stop and a new start another job may own
  // computing_, so it is cleared only if it still holds this serial.
  if (computing_ == serial) computing_ = 0;

  if (cancelled) {
    // Stopped: the photos go back in a task of their own (this one's requests would fail at
    // once), and the phase stays as the stop set it.
    startRelease(id);
    std::rethrow_exception(cancelled);
  }
  if (figureMissing) {
    log_.warn("3D-Modell " + id8 + ": Figur fehlt");
    const auto released = startRelease(id);
    // Waits until the attempt to give the photos back has ended before the loop asks for another
    // job.
    co_await released->wait();
  } else if (failure) {
    log_.warn("3D-Modell " + id8 + " nicht gerechnet: " + *failure);
    const auto released = startRelease(id);
    co_await released->wait();
    phase.set(Phase::of(Kind::idle));
  }
}

// The release runs as a task in background_, so ending the job's own task does not end it. The
// returned event is set when giveBack() finishes; the failure paths wait for it, the cancelled one
// does not.
std::shared_ptr<async::Event> ModelService::startRelease(std::string masterId) {
  auto finished = std::make_shared<async::Event>();
  keep(async::spawn(giveBack(api_, std::move(masterId), finished->setter())));
  return finished;
}

void ModelService::progress(std::uint64_t job, const std::string& masterId, double fraction) {
  // Drops callbacks from a job that was stopped, replaced or has moved on to uploading, so they
  // cannot overwrite the newer phase.
  if (job != computing_ || phase->kind != Kind::computing) return;
  const auto percent = percentOf(fraction);
  if (!percent) return;
  if (phase->percent != *percent) phase.set(Phase::computingAt(*percent));
  const async::MonoTime now = async::clock().now();
  // Limits only the reports to the server; the phase above follows each new whole percent.
  if (lastReport_ && now - *lastReport_ < kReportInterval) return;
  // Noted before sending, so a report that fails is not repeated until the interval has passed.
  lastReport_ = now;
  // Progress travels on its own: the computation never waits for the server.
  keep(async::spawn(sendProgress(api_, masterId, fraction)));
}

}  // namespace models3d
