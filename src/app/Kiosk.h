#pragma once

#include <functional>
#include <memory>

#include "app/KioskControl.h"
#include "async/Timer.h"
#include "core/Log.h"
#include "platform/x11/KioskDesktop.h"

namespace app {

// The kiosk presentation and the owner of the unlock hot key. The hot key is
// grabbed at creation and stays for the whole run, whether the kiosk is active
// or not. While active, the application's windows stay in front (focus taken
// back 2 s after another window got it), the cursor is hidden and the keyboard
// grabbed, so the window manager's shortcuts reach no other window. Main thread
// only.
class Kiosk final : public KioskControl {
 public:
  static constexpr std::chrono::seconds kFocusDelay{2};
  // While another client holds the keyboard (an open menu of a panel), the grab is tried again
  // this often until it holds.
  static constexpr std::chrono::milliseconds kGrabRetry{250};

  explicit Kiosk(std::unique_ptr<platform::x11::KioskDesktop> desktop,
                 core::Log& log = core::Log::shared());
  Kiosk(const Kiosk&) = delete;
  Kiosk& operator=(const Kiosk&) = delete;

  bool active() const override { return active_; }
  // The controller has hidden the cursor and not shown it again.
  bool cursorHidden() const override { return cursorHidden_; }

  // Called from the main loop after each press of the hot key, if set at that
  // moment.
  std::function<void()> onUnlockRequest;
  void setOnUnlockRequest(std::function<void()> fn) override { onUnlockRequest = std::move(fn); }

  // Both do nothing when already in the wanted state.
  void activate() override;
  void deactivate() override;

  // Shows the cursor when the controller hid it (before the unlock panel is
  // shown).
  void showCursor() override;
  // Hides it when it is shown (the unlock panel closed without unlocking while
  // active).
  void hideCursor() override;

 private:
  void focusLost();
  void takeFocusBack();
  // Grabs the keyboard, or keeps trying until it holds; the first failure of an activation is
  // logged.
  void grabKeyboard();

  std::unique_ptr<platform::x11::KioskDesktop> desktop_;
  core::Log& log_;
  bool active_ = false;
  bool cursorHidden_ = false;
  async::WorkItem hotKeyPress_;
  async::WorkItem focusCheck_;
  async::RepeatingTimer grabRetry_;
  bool grabFailureLogged_ = false;
};

}  // namespace app
