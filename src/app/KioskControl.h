#pragma once

#include <functional>

namespace app {

// What the application state asks of the kiosk controller, which the desktop shell provides:
// the presentation that hides the desktop and the cursor, and the unlock hot key registered
// for the whole run. Main thread only.
class KioskControl {
 public:
  virtual ~KioskControl() = default;
  // Enters the kiosk presentation; does nothing when it is active.
  virtual void activate() = 0;
  // Leaves it; does nothing when it is not active.
  virtual void deactivate() = 0;
  virtual bool active() const = 0;
  // The controller has hidden the cursor and not shown it again.
  virtual bool cursorHidden() const = 0;
  // Shows the cursor again and clears `cursorHidden`.
  virtual void showCursor() = 0;
  // Hides the cursor again and sets `cursorHidden` (the PIN prompt closed without unlocking).
  virtual void hideCursor() = 0;
  // Called on the main thread whenever the unlock hot key is pressed.
  virtual void setOnUnlockRequest(std::function<void()> fn) = 0;
};

}  // namespace app
