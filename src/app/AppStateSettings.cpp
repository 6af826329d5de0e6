#include <algorithm>
#include <chrono>
#include <string>

#include "app/AppState.h"
#include "async/Background.h"
#include "core/AdminPIN.h"

namespace app {

namespace {

std::int64_t epochSeconds(async::WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string minutesText(std::chrono::seconds length) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(length).count();
  return std::to_string(minutes) + (minutes == 1 ? " Minute" : " Minuten");
}

}  // namespace

void AppState::restorePinLock() {
  const auto& lock = config->pinLock;
  if (!lock) return;
  wrongPins_ = std::min<std::int64_t>(lock->wrongPins, kWrongPinLimit - 1);
  pinBlocks_ = lock->blocks;
  auto left = std::chrono::seconds(lock->blockedUntil - epochSeconds(async::clock().wallNow()));
  // A system clock set back cannot make the block longer than the longest one.
  if (left > std::chrono::seconds(0)) {
    unlockBlockedUntil_ = async::clock().now() + std::min<async::Duration>(left, kUnlockBlockMax);
  }
}

void AppState::countWrongPin() {
  wrongPins_ += 1;
  log_->warn("Kiosk-Modus: ungültige PIN (" + std::to_string(wrongPins_) +
             (wrongPins_ == 1 ? " Versuch)" : " Versuche)"));
  std::optional<std::chrono::seconds> block;
  if (wrongPins_ >= kWrongPinLimit) {
    wrongPins_ = 0;
    pinBlocks_ += 1;
    auto length = kUnlockBlock;
    for (std::int64_t i = 1; i < pinBlocks_ && length < kUnlockBlockMax; ++i) length *= 2;
    block = std::min<std::chrono::seconds>(length, kUnlockBlockMax);
    unlockBlockedUntil_ = async::clock().now() + *block;
    log_->warn("Kiosk-Modus: PIN-Eingabe nach zu vielen ungültigen PINs für " +
               minutesText(*block) + " gesperrt");
  }
  core::PinLock lock{wrongPins_, pinBlocks_, config->pinLock ? config->pinLock->blockedUntil : 0};
  if (block) lock.blockedUntil = epochSeconds(async::clock().wallNow() + *block);
  changeConfig([&lock](core::AppConfig& c) { c.pinLock = lock; });
}

void AppState::keepPinRecord(std::string record) {
  pinRecord_ = std::move(record);
  if (!pinStored.get()) pinStored.set(true);
}

bool AppState::unlockBlocked() const {
  return unlockBlockedUntil_ && async::clock().now() < *unlockBlockedUntil_;
}

async::Task<bool> AppState::unlock(std::string pin) {
  // Nothing entered is no attempt: a stray Return must not bring the block closer.
  if (unlockBlocked() || pin.empty()) co_return false;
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
    countWrongPin();
    co_return false;
  }
  wrongPins_ = 0;
  pinBlocks_ = 0;
  showUnlock.set(false);
  if (kiosk_->active()) kiosk_->deactivate();
  players_->setKiosk(false);
  thumbnails_->paused = false;
  thumbnails_->pump();
  kioskActive.set(false);
  changeConfig([](core::AppConfig& c) {
    c.kioskEnabled = false;
    c.pinLock.reset();
  });
  if (openMainWindow) openMainWindow();
  co_return true;
}

void AppState::dismissUnlock() {
  showUnlock.set(false);
  if (kioskActive.get() && !kiosk_->cursorHidden()) kiosk_->hideCursor();
}

std::optional<async::Duration> AppState::unlockBlockLeft() const {
  if (!unlockBlocked()) return std::nullopt;
  return *unlockBlockedUntil_ - async::clock().now();
}

async::Task<void> AppState::setAutostart(bool on) { return readAutostart(on); }

async::Task<void> AppState::readAutostart(std::optional<bool> change) {
  auto read = ++autostartReads_;
  auto weak = this->weak();
  struct Outcome {
    std::optional<std::string> error;
    bool on = false;
  };
  // The entry is a file in the user's config folder: written and read back off the main thread.
  // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
  auto work = [change, set = env_.setAutostart, enabled = env_.autostartEnabled] {
    Outcome o;
    if (change && set) o.error = set(*change);
    o.on = enabled && enabled();
    return o;
  };
  auto outcome = co_await async::background(std::move(work));
  auto s = weak.lock();
  if (!s) co_return;
  if (outcome.error) notice.set("Autostart konnte nicht geändert werden: " + *outcome.error);
  if (read == autostartReads_) autostartOn.set(outcome.on);
}

async::Task<bool> AppState::setAdminPIN(std::string pin) {
  auto record = core::makePinRecord(pin);
  if (!record) co_return false;
  auto weak = this->weak();
  bool saved = co_await keychain_.save(*record, core::Keychain::kAdminPIN);
  auto s = weak.lock();
  if (!s || !saved) co_return false;
  pinRecord_ = std::move(*record);
  // Announced even when a PIN was stored before: the views that derive from it draw again.
  pinStored.set(true);
  co_return true;
}

void AppState::setSetupDone(bool done) {
  changeConfig([done](core::AppConfig& c) { c.setupDone = done; });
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
