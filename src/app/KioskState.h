#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/KioskControl.h"
#include "app/StateParts.h"
#include "async/Clock.h"
#include "async/Published.h"
#include "async/Task.h"
#include "pagevideo/render/PageThumbnails.h"

namespace app {

// The kiosk: entering it, the admin PIN that leaves it, and the lock-out after wrong PINs,
// which survives a restart. Main thread only.
class KioskState {
 public:
  // The first block after five wrong PINs; each further five double it, up to the longest.
  static constexpr auto kUnlockBlock = std::chrono::seconds(60);
  static constexpr auto kUnlockBlockMax = std::chrono::hours(1);
  static constexpr int kWrongPinLimit = 5;

  // The kiosk controller, the thumbnails and the window closures belong to the owner and
  // outlive this; the closures may be set after construction. Takes over the PIN lock-out of
  // the configuration.
  KioskState(StateParts& parts, KioskControl& control, pagevideo::PageThumbnails& thumbnails,
             async::Published<std::optional<std::string>>& notice,
             const std::function<void()>& openMainWindow,
             const std::function<void()>& closeMainWindow);
  KioskState(const KioskState&) = delete;
  KioskState& operator=(const KioskState&) = delete;

  async::Published<bool> active{false};
  async::Published<bool> showUnlock{false};
  // Whether an admin PIN is stored, as the keyring last told (the start-up read, starting the
  // kiosk, an unlock); the views and the status menu read this instead of the keyring.
  async::Published<bool> pinStored{false};

  // Turns the kiosk on, unless no admin PIN is stored (then only a notice).
  async::Task<void> start();
  // Turns the kiosk on without asking the keyring.
  void enter();
  // True when the kiosk was left.
  async::Task<bool> unlock(std::string pin);
  // PIN entry is blocked after too many wrong PINs.
  bool unlockBlocked() const;
  // The unlock panel closed without unlocking (Escape, "Abbrechen"): hidden, and in the kiosk
  // the cursor hides again.
  void dismissUnlock();
  // How long the block lasts from now; none while PINs are taken.
  std::optional<async::Duration> unlockBlockLeft() const;
  // Stores a new admin PIN (salted hash) in the keyring, keeps its record for the unlock and
  // announces `pinStored`; false when the keyring did not take it (nothing changes then).
  async::Task<bool> setAdminPIN(std::string pin);
  // Keeps the PIN record read from the keyring and publishes that one is stored.
  void keepPinRecord(std::string record);
  // A PIN record was read from the keyring in this run.
  bool hasPinRecord() const { return pinRecord_.has_value(); }

 private:
  using Weak = std::weak_ptr<KioskState*>;
  // The PIN lock-out: taken over from the configuration at construction, counted and saved
  // after every wrong PIN, cleared by the right one.
  void restorePinLock();
  void countWrongPin();

  StateParts& parts_;
  KioskControl& control_;
  pagevideo::PageThumbnails& thumbnails_;
  async::Published<std::optional<std::string>>& notice_;
  const std::function<void()>& openMainWindow_;
  const std::function<void()>& closeMainWindow_;
  KioskState* self_ = this;
  Weak weak_;

  int wrongPins_ = 0;
  std::optional<async::MonoTime> unlockBlockedUntil_;
  std::int64_t pinBlocks_ = 0;  // blocks since the last right PIN
  // The admin PIN record as last read from the keyring; the kiosk is left with it while the
  // keyring cannot be read.
  std::optional<std::string> pinRecord_;
};

}  // namespace app
