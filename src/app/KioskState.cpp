/*
 * Switches the kiosk on and off and guards the way out with the admin PIN. `start` fetches the PIN
 * record from the keyring and hands over to `enter`; `unlock` checks a PIN against that record
 * and, when it matches, reverses what `enter` did. Wrong PINs raise a counter that turns into ever
 * longer blocks. Counter and block are written to the configuration after each wrong PIN, and the
 * constructor restores them, so a restart does not clear them.
 */
#include "app/KioskState.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/AdminPIN.h"

namespace app {

namespace {

// The end of a block is saved in wall-clock seconds, because monotonic time cannot be carried over
// a restart.
std::int64_t epochSeconds(async::WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string minutesText(std::chrono::seconds length) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(length).count();
  return std::to_string(minutes) + (minutes == 1 ? " Minute" : " Minuten");
}

}  // namespace

KioskState::KioskState(StateParts& parts, KioskControl& control,
                       pagevideo::PageThumbnails& thumbnails,
                       async::Published<std::optional<std::string>>& notice,
                       const std::function<void()>& openMainWindow,
                       const std::function<void()>& closeMainWindow)
    : parts_(parts),
      control_(control),
      thumbnails_(thumbnails),
      notice_(notice),
      openMainWindow_(openMainWindow),
      closeMainWindow_(closeMainWindow),
      weak_(weakPart(parts, &self_)) {
  restorePinLock();
}

void KioskState::restorePinLock() {
  const auto& lock = parts_.config->pinLock;
  if (!lock) return;
  // Capped at 4, so after a restart one more wrong PIN is enough to start a block, whatever higher
  // count was saved.
  wrongPins_ = std::min<std::int64_t>(lock->wrongPins, kWrongPinLimit - 1);
  pinBlocks_ = lock->blocks;
  auto left = std::chrono::seconds(lock->blockedUntil - epochSeconds(async::clock().wallNow()));
  // A system clock set back cannot make the block longer than the longest one.
  if (left > std::chrono::seconds(0)) {
    // From here on the block runs on the monotonic clock, so changing the system time no longer
    // shifts it.
    unlockBlockedUntil_ = async::clock().now() + std::min<async::Duration>(left, kUnlockBlockMax);
  }
}

void KioskState::countWrongPin() {
  wrongPins_ += 1;
  parts_.log.warn("Kiosk-Modus: ungültige PIN (" + std::to_string(wrongPins_) +
                  (wrongPins_ == 1 ? " Versuch)" : " Versuche)"));
  std::optional<std::chrono::seconds> block;
  if (wrongPins_ >= kWrongPinLimit) {
    wrongPins_ = 0;
    pinBlocks_ += 1;
    auto length = kUnlockBlock;
    // The third block doubles twice, 60 to 120 to 240 seconds. The seventh reaches 3840 and is cut
    // to 3600 below. Stopping at the maximum also keeps a large block count from overflowing the
    // length.
    for (std::int64_t i = 1; i < pinBlocks_ && length < kUnlockBlockMax; ++i) length *= 2;
    block = std::min<std::chrono::seconds>(length, kUnlockBlockMax);
    unlockBlockedUntil_ = async::clock().now() + *block;
    parts_.log.warn("Kiosk-Modus: PIN-Eingabe nach zu vielen ungültigen PINs für " +
                    minutesText(*block) + " gesperrt");
  }
  // Without a new block the former end is saved again, or 0 when there was no lock yet.
  core::PinLock lock{wrongPins_, pinBlocks_,
                     parts_.config->pinLock ? parts_.config->pinLock->blockedUntil : 0};
  if (block) lock.blockedUntil = epochSeconds(async::clock().wallNow() + *block);
  parts_.changeConfig([&lock](core::AppConfig& c) { c.pinLock = lock; });
}

void KioskState::keepPinRecord(std::string record) {
  pinRecord_ = std::move(record);
  // Published only on the first record, so the refresh after each attempt does not make the views
  // draw again.
  if (!pinStored.get()) pinStored.set(true);
}

bool KioskState::unlockBlocked() const {
  return unlockBlockedUntil_ && async::clock().now() < *unlockBlockedUntil_;
}

async::Task<bool> KioskState::unlock(std::string pin) {
  // Nothing entered is no attempt: a stray Return must not bring the block closer.
  if (unlockBlocked() || pin.empty()) co_return false;
  bool right = false;
  if (active.get() && pinRecord_) {
    // The record read when the kiosk started: a keyring that locked meanwhile cannot keep
    // the kiosk from being left. A readable keyring refreshes it for the next attempt.
    right = core::pinMatchesRecord(*pinRecord_, pin);
    // Captures nothing and takes its arguments by value: the coroutine outlives this lambda
    // object, so captures would dangle after the first wait.
    auto refresh = [](core::Keychain keychain, Weak weak) -> async::Task<void> {
      auto record = co_await keychain.read(core::Keychain::kAdminPIN);
      if (auto s = weak.lock(); s && record) (*s)->keepPinRecord(*record);
    };
    parts_.own(refresh(parts_.keychain, weak_));
  } else {
    auto record = co_await parts_.keychain.read(core::Keychain::kAdminPIN);
    if (record) keepPinRecord(*record);
    // Asked again because another attempt may have started a block while the keyring was being
    // read.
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
  if (control_.active()) control_.deactivate();
  parts_.players.setKiosk(false);
  thumbnails_.paused = false;
  thumbnails_.pump();
  active.set(false);
  parts_.changeConfig([](core::AppConfig& c) {
    c.kioskEnabled = false;
    c.pinLock.reset();
  });
  if (openMainWindow_) openMainWindow_();
  co_return true;
}

void KioskState::dismissUnlock() {
  showUnlock.set(false);
  // The wrong PINs counted so far stay; only the right PIN clears them.
  if (active.get() && !control_.cursorHidden()) control_.hideCursor();
}

std::optional<async::Duration> KioskState::unlockBlockLeft() const {
  if (!unlockBlocked()) return std::nullopt;
  return *unlockBlockedUntil_ - async::clock().now();
}

async::Task<bool> KioskState::setAdminPIN(std::string pin) {
  auto record = core::makePinRecord(pin);
  if (!record) co_return false;
  // Copied to a local, since this object and its `weak_` may be gone when the save returns.
  auto weak = this->weak_;
  bool saved = co_await parts_.keychain.save(*record, core::Keychain::kAdminPIN);
  auto s = weak.lock();
  if (!s || !saved) co_return false;
  pinRecord_ = std::move(*record);
  // Announced even when a PIN was stored before: the views that derive from it draw again.
  pinStored.set(true);
  co_return true;
}

async::Task<void> KioskState::start() {
  auto record = co_await parts_.keychain.lookup(core::Keychain::kAdminPIN);
  if (record.unreadable) {
    // A PIN may well be stored: asking for one would send the user the wrong way.
    notice_.set("Schlüsselbund gesperrt – Kiosk-Modus kann nicht starten.");
    parts_.log.warn("Schlüsselbund gesperrt – Kiosk-Modus kann nicht starten.");
    co_return;
  }
  if (!record.value) {
    notice_.set("Legen Sie zunächst eine Verwaltungs-PIN fest.");
    co_return;
  }
  // Must come before `enter`: once `active` is set, `unlock` relies on this record.
  keepPinRecord(*record.value);
  enter();
}

void KioskState::enter() {
  parts_.changeConfig([](core::AppConfig& c) { c.kioskEnabled = true; });
  if (closeMainWindow_) closeMainWindow_();
  parts_.players.setKiosk(true);
  thumbnails_.paused = true;
  control_.activate();
  // Set last, so whoever reacts to it finds window, players and thumbnails already switched.
  active.set(true);
}

}  // namespace app
