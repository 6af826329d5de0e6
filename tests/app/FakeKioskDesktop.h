#pragma once

#include <functional>
#include <memory>

#include "platform/x11/KioskDesktop.h"

namespace testsupport {

// Records what the kiosk asks of the desktop; the test presses the hot key and takes the
// focus away. The counters live in a shared block, so the test keeps them after handing the
// desktop to the kiosk.
struct FakeDesktopState {
  bool hotKeyFree = true;
  std::function<void()> pressed;
  std::function<void()> lost;
  int broughtToFront = 0;
  bool cursorHidden = false;
  int keyboardGrabs = 0;
  bool keyboardGrabbed = false;
  bool keyboardFree = true;  // false: another client holds the keyboard
};

class FakeKioskDesktop final : public platform::x11::KioskDesktop {
 public:
  explicit FakeKioskDesktop(std::shared_ptr<FakeDesktopState> state) : s_(std::move(state)) {}
  bool grabHotKey(std::function<void()> pressed) override {
    s_->pressed = std::move(pressed);
    return s_->hotKeyFree;
  }
  void bringToFront() override { ++s_->broughtToFront; }
  void hideCursor() override { s_->cursorHidden = true; }
  void showCursor() override { s_->cursorHidden = false; }
  bool grabKeyboard() override {
    ++s_->keyboardGrabs;
    s_->keyboardGrabbed = s_->keyboardFree;
    return s_->keyboardFree;
  }
  void releaseKeyboard() override { s_->keyboardGrabbed = false; }
  void watchFocus(std::function<void()> lost) override { s_->lost = std::move(lost); }

 private:
  std::shared_ptr<FakeDesktopState> s_;
};

}  // namespace testsupport
