#pragma once

namespace platform::x11 {

// Keeps the displays on while it lives: the X screen saver is suspended and DPMS switched
// off; at the end the screen saver runs again and DPMS is switched back on when it was on
// before. Does nothing without an X11 display. Main thread only.
class DisplaySleepBlock {
 public:
  DisplaySleepBlock();
  ~DisplaySleepBlock();
  DisplaySleepBlock(const DisplaySleepBlock&) = delete;
  DisplaySleepBlock& operator=(const DisplaySleepBlock&) = delete;

  // Whether it holds anything: the screen saver suspended or DPMS switched off.
  bool held() const { return saverSuspended_ || dpmsWasOn_; }

 private:
  bool active_ = false;
  bool saverSuspended_ = false;
  bool dpmsWasOn_ = false;
};

// Whether DPMS power saving is switched on for the default display; false without X11 or
// without the DPMS extension.
bool dpmsEnabled();

}  // namespace platform::x11
