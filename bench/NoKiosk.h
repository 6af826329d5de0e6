#pragma once

#include <functional>

#include "app/KioskControl.h"

namespace bench {

// A kiosk controller that does nothing: the benchmarks set the program up outside the kiosk.
class NoKiosk final : public app::KioskControl {
 public:
  void activate() override {}
  void deactivate() override {}
  bool active() const override { return false; }
  bool cursorHidden() const override { return false; }
  void showCursor() override {}
  void hideCursor() override {}
  void setOnUnlockRequest(std::function<void()>) override {}
};

}  // namespace bench
