// The job step of the loop: whether and when to ask the server for the next job, the request
// with what this machine can do and is working on, and what the reply means.

#include "async/CancelToken.h"
#include "core/LogText.h"
#include "pagevideo/service/PageVideoService.h"

namespace pagevideo {

std::vector<std::string> PageVideoService::Run::keys() const {
  std::vector<std::string> out{job.key};
  for (const auto& extra : job.extra) out.push_back(extra.key);
  return out;
}

async::Task<double> PageVideoService::step(core::LoadSample sample) {
  if (auto hold = holdReason(sample)) {
    if (*hold != lastHold_ && !hold->empty()) {
      log_.info("Seitenvideos: nächster Auftrag wartet (" + *hold + ")");
    }
    lastHold_ = *hold;
    refreshPhase();
    co_return JobPacing::kHoldSeconds;
  }
  lastHold_.clear();
  const auto ask =
      pacing_.next(async::clock().now(), !runs_.empty(), playersRunning(), isWarm(sample));
  if (!ask.now) {
    refreshPhase();
    co_return ask.seconds;
  }
  auto job = co_await askForJob(sample, ask);
  if (!job) {
    refreshPhase();
    co_return JobPacing::afterAsk(false, !runs_.empty());
  }
  startRun(std::move(*job), sample);
  co_return JobPacing::afterAsk(true, !runs_.empty());
}

async::Task<std::optional<server::PrerenderJob>> PageVideoService::askForJob(
    core::LoadSample sample, JobPacing::Ask ask) {
  std::vector<std::string> busy;
  for (const auto& [key, run] : runs_) {
    for (auto& k : run->keys()) busy.push_back(std::move(k));
  }
  const bool running = !runs_.empty();
  const auto sent = async::clock().now();
  const int slots = filmPageCapacity(sample, playersRunning()).count >= 2 ? 2 : 1;
  try {
    auto job = co_await api_.nextPrerenderJob(maxShort, videos_.helperID(), ask.waitSent,
                                              ask.wait.has_value(), std::move(busy), slots);
    // The server answered: what it was not reachable for goes now.
    sendUnsentReports();
    if (!job) {
      if (runs_.empty()) phase.set(Phase::of(Phase::Kind::idle));
      pacing_ = pacing_.emptyReply(ask, sent, async::clock().now(), running);
      co_return std::nullopt;
    }
    if (job->serverParallel != pacing_.serverParallel) {
      pacing_.serverParallel = job->serverParallel;
      log_.info(std::string("Seitenvideos: Server ") + (job->serverParallel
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
        refused && refused->key != lastRefusedKey_) {
      lastRefusedKey_ = refused->key;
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
  pacing_ = pacing_.failedAsk(async::clock().now());
  co_return std::nullopt;
}

}  // namespace pagevideo
