#include "app/Kiosk.h"

namespace app {

Kiosk::Kiosk(std::unique_ptr<platform::x11::KioskDesktop> desktop, core::Log& log)
    : desktop_(std::move(desktop)), log_(log) {
  bool grabbed = desktop_->grabHotKey([this] {
    // Handed to the main loop, so the request never runs inside the X event dispatch.
    hotKeyPress_.soon([this] {
      if (onUnlockRequest) onUnlockRequest();
    });
  });
  if (!grabbed) {
    log_.warn(
        "Tastenkürzel Strg+Alt+Super+K nicht verfügbar (von einem anderen Programm belegt "
        "oder keine X11-Sitzung)");
  }
}

void Kiosk::activate() {
  if (active_) return;
  active_ = true;
  grabFailureLogged_ = false;
  desktop_->bringToFront();
  grabKeyboard();
  hideCursor();
  desktop_->watchFocus([this] { focusLost(); });
  log_.info("Kiosk-Modus aktiviert");
}

void Kiosk::deactivate() {
  if (!active_) return;
  active_ = false;
  desktop_->watchFocus({});
  focusCheck_.cancel();
  grabRetry_.stop();
  desktop_->releaseKeyboard();
  showCursor();
  log_.info("Kiosk-Modus deaktiviert");
}

void Kiosk::showCursor() {
  if (!cursorHidden_) return;
  desktop_->showCursor();
  cursorHidden_ = false;
}

void Kiosk::hideCursor() {
  if (cursorHidden_) return;
  desktop_->hideCursor();
  cursorHidden_ = true;
}

void Kiosk::focusLost() {
  // One check at a time: a burst of focus changes does not push the check further out, so no
  // other window keeps the front for longer than the delay.
  if (focusCheck_.pending()) return;
  focusCheck_.schedule(kFocusDelay, [this] { takeFocusBack(); });
}

void Kiosk::takeFocusBack() {
  if (!active_) return;
  desktop_->bringToFront();
  // A menu or another program may have taken the keyboard meanwhile.
  grabKeyboard();
  hideCursor();
}

void Kiosk::grabKeyboard() {
  if (grabRetry_.running()) return;
  if (desktop_->grabKeyboard()) return;
  if (!grabFailureLogged_) {
    grabFailureLogged_ = true;
    log_.warn(
        "Kiosk-Modus: Tastatur von einem anderen Programm belegt – wird übernommen, sobald sie "
        "frei ist");
  }
  grabRetry_.start(kGrabRetry, std::chrono::milliseconds(0), [this] {
    if (!active_ || desktop_->grabKeyboard()) grabRetry_.stop();
  });
}

}  // namespace app
