#include "app/AppState.h"
#include "core/AdminPIN.h"

namespace app {

void AppState::keepPinRecord(std::string record) {
  pinRecord_ = std::move(record);
  if (!pinStored.get()) pinStored.set(true);
}

bool AppState::unlockBlocked() const {
  return unlockBlockedUntil_ && async::clock().now() < *unlockBlockedUntil_;
}

async::Task<bool> AppState::unlock(std::string pin) {
  if (unlockBlocked()) co_return false;
  bool right = false;
  if (kioskActive.get() && pinRecord_) {
    // The record read when the kiosk started: a keyring that locked meanwhile cannot keep
    // the kiosk from being left. A readable keyring refreshes it for the next attempt.
    right = core::pinMatchesRecord(*pinRecord_, pin);
    auto refresh = [](core::Keychain keychain, Weak weak) -> async::Task<void> {
      auto record = co_await keychain.read(core::Keychain::kAdminPIN);
      if (auto s = weak.lock(); s && record) (*s)->keepPinRecord(*record);
    };
    own(refresh(keychain_, weak()));
  } else {
    auto record = co_await keychain_.read(core::Keychain::kAdminPIN);
    if (record) keepPinRecord(*record);
    if (unlockBlocked()) co_return false;
    right = record && core::pinMatchesRecord(*record, pin);
  }
  if (!right) {
    wrongPins_ += 1;
    log_->warn("Kiosk-Modus: ungültige PIN (" + std::to_string(wrongPins_) + " Versuche)");
    if (wrongPins_ >= kWrongPinLimit) {
      wrongPins_ = 0;
      unlockBlockedUntil_ = async::clock().now() + kUnlockBlock;
    }
    co_return false;
  }
  wrongPins_ = 0;
  showUnlock.set(false);
  if (kiosk_->active()) kiosk_->deactivate();
  players_->setKiosk(false);
  thumbnails_->paused = false;
  thumbnails_->pump();
  kioskActive.set(false);
  changeConfig([](core::AppConfig& c) { c.kioskEnabled = false; });
  if (openMainWindow) openMainWindow();
  co_return true;
}

void AppState::setAutostart(bool on) {
  std::optional<std::string> error;
  if (env_.setAutostart) error = env_.setAutostart(on);
  if (error) notice.set("Autostart konnte nicht geändert werden: " + *error);
  autostartOn.set(env_.autostartEnabled && env_.autostartEnabled());
}

void AppState::setRenderVideos(bool value) {
  changeConfig([value](core::AppConfig& c) { c.renderVideos = value; });
  applyRenderSettings();
}

void AppState::setRender4K(bool value) {
  changeConfig([value](core::AppConfig& c) { c.render4K = value; });
  applyRenderSettings();
}

void AppState::setRenderOnBattery(bool value) {
  changeConfig([value](core::AppConfig& c) { c.renderOnBattery = value; });
  applyRenderSettings();
}

void AppState::setRenderModels(bool value) {
  changeConfig([value](core::AppConfig& c) { c.renderModels = value; });
  applyRenderSettings();
}

}  // namespace app
