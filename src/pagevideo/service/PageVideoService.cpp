#include "pagevideo/service/PageVideoService.h"

#include <chrono>

#include "async/Sleep.h"

namespace pagevideo {

namespace {

// A job whose local copy was deleted to make room is reported to the server, which then has
// it rendered again; nothing waits for the report.
async::Task<void> reportRemoved(server::APIClient* api, std::string key) {
  try {
    co_await api->failJob(std::move(key), "lokal gelöscht");
  } catch (const std::exception&) {
    // The server learns of it at the next job request anyway.
  }
}

}  // namespace

PageVideoService::PageVideoService(server::APIClient& api, std::unique_ptr<core::SystemLoad> load,
                                   playback::LocalVideos& videos, core::Log& log)
    : api_(api),
      load_(std::move(load)),
      videos_(videos),
      log_(log),
      alive_(std::make_shared<PageVideoService*>(this)) {
  playBase = [] { return std::string(); };
  playersRunning = [] { return 0; };
  playerSmoothness = [](int) -> async::Task<std::vector<playback::Smoothness>> {
    co_return std::vector<playback::Smoothness>{};
  };
  std::weak_ptr<PageVideoService*> weak = alive_;
  server::APIClient* client = &api_;
  videos_.setOnRemoved([weak, client](const std::string& key) {
    auto self = weak.lock();
    if (!self) return;
    auto& reports = (*self)->reports_;
    std::erase_if(reports, [](const async::ScopedTask& t) { return !t.active(); });
    reports.emplace_back(async::spawn(reportRemoved(client, key)));
  });
}

PageVideoService::~PageVideoService() {
  alive_.reset();
  loop_.reset();
  reports_.clear();
  videos_.setOnRemoved({});
}

void PageVideoService::start() {
  if (loop_.active()) return;
  phase.set(Phase::of(Phase::Kind::idle));
  log_.info(std::string("Seitenvideos: dieser Rechner rechnet mit (bis ") +
            (maxShort == 2160 ? "4K" : "Full HD") + ")");
  loop_ = async::spawn(run());
}

void PageVideoService::stop() {
  if (!loop_.active()) return;
  loop_.reset();
  phase.set(Phase::of(Phase::Kind::off));
  log_.info("Seitenvideos: Mitrechnen beendet");
}

async::Task<void> PageVideoService::run() {
  std::weak_ptr<PageVideoService*> weak = alive_;
  co_await async::sleep(kStartDelay);
  while (auto self = weak.lock()) {
    double seconds = co_await (*self)->tick();
    self.reset();
    co_await async::sleep(std::chrono::duration_cast<async::Duration>(
        std::chrono::duration<double>(std::max(seconds, 0.2))));
  }
}

async::Task<double> PageVideoService::tick() {
  if (!api_.token) {
    if (phase.get() != Phase::of(Phase::Kind::paused, "Nicht angemeldet")) {
      phase.set(Phase::of(Phase::Kind::paused, "Nicht angemeldet"));
    }
    co_return 45;
  }
  // Asking the server for work comes with the job step; until then the service waits.
  if (phase->kind == Phase::Kind::paused) phase.set(Phase::of(Phase::Kind::idle));
  co_return 45;
}

}  // namespace pagevideo
