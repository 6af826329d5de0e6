#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::x11 {

// A rectangle on the desktop, in GDK's logical pixels.
struct ScreenFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenFrame&) const = default;
};

// An opaque reference to the system's object for one screen, kept so windows can be placed
// on it. Copies refer to the same screen. Main thread only.
class Screen {
 public:
  Screen() = default;
  explicit operator bool() const { return static_cast<bool>(monitor_); }
  bool operator==(const Screen& other) const { return monitor_ == other.monitor_; }
  // Where the screen lies on the desktop now; empty for no screen.
  ScreenFrame frame() const;
  // The screen's scale factor (device pixels per logical pixel); 1 for no screen.
  int scale() const;
  // The screen's index among its display's screens, for full-screen requests; -1 when unknown.
  int number() const;

 private:
  friend struct ScreenAccess;
  std::shared_ptr<void> monitor_;  // the GdkMonitor, with a reference of its own
};

// One screen as GDK and XRandR show it, before any rule of the application is applied.
struct ScreenReading {
  Screen screen;
  std::uint32_t systemID = 0;  // the RandR output
  std::uint32_t unit = 0;      // the output's index among the X screen's outputs
  std::string name;            // the EDID's monitor name, else the output's name
  std::uint32_t vendor = 0;    // from the EDID; all three 0 without a valid EDID
  std::uint32_t product = 0;
  std::uint32_t serial = 0;
  // Frame in logical pixels, X root coordinates (top-left origin).
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  int pixelWidth = 0;  // of the current mode as shown (rotation applied)
  int pixelHeight = 0;
  double refreshHz = 0;     // of the current mode; 0 when unknown
  double maxRefreshHz = 0;  // GDK's refresh rate of the monitor
  int rotation = 0;         // clockwise degrees
  bool isBuiltin = false;   // eDP, LVDS or DSI output
  bool isPrimary = false;   // the RandR primary output
  bool isMirrored = false;  // shares its picture with another output
};

// Degrees clockwise of a RandR rotation (RandR counts counter-clockwise: "left" is 90).
int clockwiseDegrees(unsigned randrRotation);

// Reads every monitor of the default GDK display, in GDK's order. Empty without an X11 display.
std::vector<ScreenReading> readScreens();

}  // namespace platform::x11
