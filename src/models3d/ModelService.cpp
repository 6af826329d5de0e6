#include "models3d/ModelService.h"

#include "async/Sleep.h"

namespace models3d {

ModelService::ModelService(server::APIClient& api, std::unique_ptr<core::SystemLoad> load,
                           std::unique_ptr<PhotogrammetryCore::PhotogrammetryEngine> engine,
                           core::Log& log)
    : api_(api),
      load_(std::move(load)),
      engine_(std::move(engine)),
      log_(log),
      alive_(std::make_shared<ModelService*>(this)) {}

ModelService::~ModelService() {
  alive_.reset();
  loop_.reset();
}

void ModelService::start() {
  if (loop_.active()) return;
  loop_ = async::spawn(run());
}

void ModelService::stop() {
  loop_.reset();
  phase.set(Phase::of(Phase::Kind::off));
}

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

async::Task<void> ModelService::run() {
  std::weak_ptr<ModelService*> weak = alive_;
  bool supported = engine_ && co_await engine_->isSupported();
  auto self = weak.lock();
  if (!self) co_return;
  if (!supported) {
    phase.set(Phase::of(Phase::Kind::unsupported));
    co_return;
  }
  phase.set(Phase::of(Phase::Kind::idle));
  self.reset();
  while (auto service = weak.lock()) {
    auto reason = (*service)->pauseReason();
    if (!reason.empty()) {
      if ((*service)->phase.get() != Phase::of(Phase::Kind::paused, reason)) {
        (*service)->phase.set(Phase::of(Phase::Kind::paused, reason));
      }
    } else if ((*service)->phase->kind == Phase::Kind::paused) {
      (*service)->phase.set(Phase::of(Phase::Kind::idle));
    }
    service.reset();
    // Claiming jobs comes with the job run; until then the worker only keeps its phase.
    co_await async::sleep(kPauseWait);
  }
}

}  // namespace models3d
