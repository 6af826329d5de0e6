// The service object: its loop with the start delay, the nap and its wake-up, the pause rules
// and the phase derived from the runs.

#include "pagevideo/service/PageVideoService.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "async/Sleep.h"
#include "async/Timeout.h"
#include "pagevideo/service/Reports.h"
#include "platform/FreeMemory.h"

namespace pagevideo {

namespace {

// Takes the pointer by value, so the coroutine's own copy keeps the event alive even after
// `wakeUp` has dropped `wake_`.
async::Task<void> untilSet(std::shared_ptr<async::Event> event) { co_await event->wait(); }

}  // namespace

PageVideoService::PageVideoService(server::APIClient& api, std::unique_ptr<core::SystemLoad> load,
                                   playback::LocalVideos& videos, core::Log& log)
    : api_(api),
      load_(std::move(load)),
      videos_(videos),
      log_(log),
      alive_(std::make_shared<PageVideoService*>(this)) {
  // Defaults for a service without players: no base, none running, no measurements. They keep the
  // closures callable until the owner sets its own.
  playBase = [] { return std::string(); };
  playersRunning = [] { return 0; };
  playerSmoothness = [](int) -> async::Task<std::vector<playback::Smoothness>> {
    co_return std::vector<playback::Smoothness>{};
  };
  render = [](PageVideoRenderer& renderer, PageVideoRenderer::Job job, std::string base,
              std::filesystem::path out) {
    return renderer.render(std::move(job), std::move(base), std::move(out));
  };
  core::SystemLoad* sampler = load_.get();
  sampleLoad = [sampler] { return sampler->sample(); };
  returnMemory = platform::returnFreeMemory;
  std::weak_ptr<PageVideoService*> weak = alive_;
  videos_.setOnRemoved([weak](const std::string& key) {
    // A job whose local copy was deleted to make room is reported to the server, which then
    // has it rendered again; nothing waits for the report.
    if (auto self = weak.lock()) (*self)->keep((*self)->report(key, "lokal gelöscht"));
  });
}

PageVideoService::~PageVideoService() {
  // Goes first, so every closure holding `alive_` weakly finds the service gone. The tasks are
  // destroyed next, before the members they use; the hook is cleared because `videos_` outlives
  // the service.
  alive_.reset();
  loop_.reset();
  jobs_.clear();
  reports_.clear();
  runs_.clear();
  videos_.setOnRemoved({});
}

void PageVideoService::keep(async::Task<void> task) {
  // Finished tasks are dropped just here, so the list stays bounded by the tasks still running
  // plus those finished since the last call.
  std::erase_if(reports_, [](const async::ScopedTask& t) { return !t.active(); });
  reports_.emplace_back(async::spawn(std::move(task)));
}

async::Task<void> PageVideoService::report(std::string key, std::string reason) {
  // The task holds plain pointers into the service, so it must not outlive it; `keep` and the
  // owned job tasks see to that.
  return reportFailure(&api_, std::move(key), std::move(reason), &unsent_);
}

void PageVideoService::sendUnsentReports() {
  // The queue is emptied before sending: a report that fails again goes into the fresh `unsent_`,
  // not into the deque `resend` is iterating over.
  if (!unsent_.empty()) keep(resend(std::exchange(unsent_, {})));
}

async::Task<void> PageVideoService::resend(std::deque<UnsentReport> reports) {
  // One after the other; a report that does not get through again is kept again.
  for (auto& r : reports) co_await report(std::move(r.key), std::move(r.reason));
}

void PageVideoService::start() {
  if (loop_.active()) return;
  phase.set(Phase::of(Phase::Kind::idle));
  log_.info(std::string("Seitenvideos: dieser Rechner rechnet mit (bis ") +
            (maxShort == 2160 ? "4K" : "Full HD") + ")");
  // Each start needs a new token, since `stop` cancels the previous one for good.
  stopToken_ = async::CancelToken::make();
  loop_ = async::spawn(loop());
}

void PageVideoService::stop() {
  if (!loop_.active()) return;
  // Ends the loop before the renders are cancelled: `refreshPhase` does nothing without an active
  // loop, so runs winding down cannot overwrite the phase "off".
  loop_.reset();
  if (auto stopping = std::exchange(stopToken_, nullptr)) stopping->cancel();
  wakeUp();
  phase.set(Phase::of(Phase::Kind::off));
  log_.info("Seitenvideos: Mitrechnen beendet");
}

async::Task<void> PageVideoService::loop() {
  std::weak_ptr<PageVideoService*> weak = alive_;
  co_await async::sleep(kStartDelay);
  while (true) {
    auto self = weak.lock();
    if (!self) co_return;
    // The service owns this task: it cannot go while the task runs.
    PageVideoService* service = *self;
    // The strong reference must not be held across the waits below, or resetting `alive_` would no
    // longer expire the weak pointers.
    self.reset();
    const double seconds = co_await service->tick();
    co_await service->nap(seconds);
  }
}

async::Task<void> PageVideoService::nap(double seconds) {
  auto event = std::make_shared<async::Event>();
  wake_ = event;
  // The lower bound keeps a result of 0 from turning the loop into a busy one: 0 naps 0.2 s, 45
  // stays 45 s, and nothing exceeds a day.
  const auto span = std::chrono::duration_cast<async::Duration>(
      std::chrono::duration<double>(std::clamp(seconds, 0.2, 86400.0)));
  auto waiting = untilSet(event);
  co_await async::timeout(span, std::move(waiting));
  // After a wake-up `wake_` is already empty; after a timeout it still holds this nap's event,
  // which is removed here.
  if (wake_ == event) wake_.reset();
}

void PageVideoService::wakeUp() {
  // Taken out before it is set, so a nap begun in response keeps its own event. Without a pending
  // nap the call has no effect and is not remembered for the next one.
  auto event = std::move(wake_);
  wake_.reset();
  if (event) event->set();
}

core::LoadSample PageVideoService::takeSample() { return sampleLoad(); }

// The first matching rule names the reason: battery, then heat, then memory. `onBattery` lifts
// just the battery rule.
std::optional<std::string> PageVideoService::pauseReason(const core::LoadSample& sample) const {
  if (sample.onBattery && !onBattery) return "Akkubetrieb";
  if (sample.thermal == core::ThermalState::serious ||
      sample.thermal == core::ThermalState::critical) {
    return "Rechner ist zu warm";
  }
  if (sample.memoryPressure >= 4) return "Arbeitsspeicher knapp";
  return std::nullopt;
}

async::Task<double> PageVideoService::tick() {
  if (!api_.token) {
    // While runs are still going, the phase keeps showing them; the pause then only keeps new jobs
    // from being asked for.
    if (runs_.empty()) phase.set(Phase::of(Phase::Kind::paused, "Nicht angemeldet"));
    co_return 45;
  }
  const core::LoadSample sample = takeSample();
  if (auto reason = pauseReason(sample)) {
    if (runs_.empty()) {
      // Checked every 15 s, but logged only when the phase changes; a different reason counts as a
      // change, since the comparison includes it.
      if (phase.get() != Phase::of(Phase::Kind::paused, *reason)) {
        log_.info("Seitenvideos: Pause (" + *reason + ")");
      }
      phase.set(Phase::of(Phase::Kind::paused, *reason));
    }
    co_return 15;
  }
  co_await measureSmoothness(sample);
  co_return co_await step(sample);
}

std::optional<PageVideoService::Phase> PageVideoService::phaseOf(
    const std::vector<const Run*>& runs, const Phase& current) {
  const Run* first = nullptr;
  for (const Run* run : runs) {
    if (run->uploading) continue;
    // Strictly earlier wins, so of two runs with the same start the first in the list stays.
    if (!first || run->started < first->started) first = run;
  }
  // The shorter side is shown whatever the orientation: 1920 × 1080 and 1080 × 1920 both give
  // 1080.
  if (first) return Phase::rendering(first->percent, std::min(first->job.width, first->job.height));
  if (!runs.empty()) return Phase::of(Phase::Kind::uploading);
  if (current.kind == Phase::Kind::rendering || current.kind == Phase::Kind::uploading) {
    return Phase::of(Phase::Kind::idle);
  }
  return std::nullopt;
}

void PageVideoService::refreshPhase() {
  if (!loop_.active()) return;
  std::vector<const Run*> runs;
  for (const auto& [key, run] : runs_) runs.push_back(run.get());
  if (auto next = phaseOf(runs, phase.get())) phase.set(std::move(*next));
}

}  // namespace pagevideo
