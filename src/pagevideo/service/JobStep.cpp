// The job step of the loop: whether and when to ask the server for the next job, the request
// with what this machine can do and is working on, and what the reply means.

#include <chrono>
#include <cmath>

#include "async/CancelToken.h"
#include "core/LogText.h"
#include "pagevideo/service/PageVideoService.h"

namespace pagevideo {

namespace {

constexpr int kLongPoll = 25;     // seconds the server may hold a request without runs
constexpr double kCoolDown = 20;  // seconds after a run's end while warm with players
constexpr auto kAfterFailure = std::chrono::seconds(45);
constexpr auto kAfterEmptyWithRuns = std::chrono::seconds(15);
constexpr auto kAfterEmpty = std::chrono::seconds(45);
constexpr auto kAfterLongEmpty = std::chrono::seconds(1);
constexpr auto kLongReply = std::chrono::seconds(10);

double secondsOf(async::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::vector<std::string> PageVideoService::Run::keys() const {
  std::vector<std::string> out{job.key};
  for (const auto& extra : job.extra) out.push_back(extra.key);
  return out;
}

async::Task<double> PageVideoService::step(core::LoadSample sample) {
  if (auto hold = holdReason(sample)) {
    if (*hold != lastHold && !hold->empty()) {
      log_.info("Seitenvideos: nächster Auftrag wartet (" + *hold + ")");
    }
    lastHold = *hold;
    refreshPhase();
    co_return 3;
  }
  lastHold.clear();
  const auto now = async::clock().now();
  if (nextAsk && now < *nextAsk) {
    refreshPhase();
    if (!runs_.empty()) co_return 3;
    co_return std::max(1.0, secondsOf(*nextAsk - now));
  }
  std::optional<int> wait;
  if (runs_.empty() && playersRunning() > 0 && sample.thermal != core::ThermalState::nominal &&
      lastEnd) {
    const double rest = kCoolDown - secondsOf(now - *lastEnd);
    if (rest >= 1) wait = static_cast<int>(std::trunc(rest));
  }
  auto job = co_await askForJob(sample, wait);
  if (!job) {
    refreshPhase();
    co_return runs_.empty() ? 45 : 3;
  }
  startRun(std::move(*job), sample);
  co_return 2;
}

async::Task<std::optional<server::PrerenderJob>> PageVideoService::askForJob(
    core::LoadSample sample, std::optional<int> wait) {
  std::vector<std::string> busy;
  for (const auto& [key, run] : runs_) {
    for (auto& k : run->keys()) busy.push_back(std::move(k));
  }
  const std::size_t n = runs_.size();
  const auto sent = async::clock().now();
  const int waitSent = wait ? *wait : (n == 0 ? kLongPoll : 0);
  const int slots = capacity(sample, playersRunning()).count >= 2 ? 2 : 1;
  try {
    auto job = co_await api_.nextPrerenderJob(maxShort, videos_.helperID(), waitSent,
                                              wait.has_value(), std::move(busy), slots);
    // The server answered: what it was not reachable for goes now.
    sendUnsentReports();
    const auto now = async::clock().now();
    if (!job) {
      if (runs_.empty()) phase.set(Phase::of(Phase::Kind::idle));
      if (wait) {
        nextAsk.reset();
      } else if (n > 0) {
        nextAsk = now + kAfterEmptyWithRuns;
      } else {
        nextAsk = now + (now - sent >= kLongReply ? async::Duration(kAfterLongEmpty)
                                                  : async::Duration(kAfterEmpty));
      }
      co_return std::nullopt;
    }
    if (job->serverParallel != serverParallel) {
      serverParallel = job->serverParallel;
      log_.info(std::string("Seitenvideos: Server ") + (serverParallel
                                                            ? "lässt mehrere Aufträge zugleich zu"
                                                            : "gibt nur einen Auftrag zur Zeit"));
    }
    co_return job;
  } catch (const async::Cancelled&) {
    throw;
  } catch (const server::APIError& e) {
    // A key that could name a path is never taken; the server is told nothing (no address
    // can carry such a key), so it offers the job again: it is named once.
    if (const auto* refused = dynamic_cast<const server::JobKeyRefused*>(&e);
        refused && refused->key != lastRefusedKey) {
      lastRefusedKey = refused->key;
      log_.warn("Seitenvideos: Auftrag mit ungültigem Schlüssel „" +
                core::oneLine(refused->key, 80) + "“ übergangen");
    }
    if (runs_.empty()) {
      if (e.rejectsToken()) {
        phase.set(Phase::of(Phase::Kind::paused, "Nicht angemeldet"));
      } else if (e.status() == 0) {
        phase.set(Phase::of(Phase::Kind::paused, "Keine Verbindung"));
      } else {
        phase.set(Phase::of(Phase::Kind::idle));
      }
    }
  } catch (const std::exception&) {
    if (runs_.empty()) phase.set(Phase::of(Phase::Kind::idle));
  }
  nextAsk = async::clock().now() + kAfterFailure;
  co_return std::nullopt;
}

}  // namespace pagevideo
