#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

typedef struct _GdkMonitor GdkMonitor;

namespace testsupport {

// A private Xorg with the dummy video driver: RandR outputs DUMMY0..DUMMY3 that a test
// connects, places, unplugs and gives an EDID. Only DUMMY0 is on at the start.
class XorgDummy {
 public:
  // Starts the server on a free display number; throws std::runtime_error when it cannot.
  XorgDummy();
  ~XorgDummy();
  XorgDummy(const XorgDummy&) = delete;
  XorgDummy& operator=(const XorgDummy&) = delete;

  // Starts a server for a whole test binary and makes it this process's display (DISPLAY,
  // GDK_BACKEND=x11), before GTK starts; none, with the reason in `error`, when it cannot.
  static std::unique_ptr<XorgDummy> startAsDisplay(std::string& error);

  const std::string& display() const { return display_; }

  // Runs the xrandr tool against this server; throws when it fails.
  void xrandr(const std::string& args) const;
  // Turns `output` on with a mode of `width` × `height` at 60 Hz at the given root position.
  void place(const std::string& output, int width, int height, int x, int y) const;
  // Sets the output's "EDID" property. The driver drops it from outputs that are off when
  // RandR probes, so set it after `place`.
  void setEdid(const std::string& output, const std::vector<std::uint8_t>& edid) const;

  // The RandR output of a GDK monitor.
  static std::uint32_t outputOf(GdkMonitor* monitor);
  // A left click of the pointer at root position (x, y), through the default GDK display.
  static void click(int x, int y);

 private:
  std::filesystem::path folder_;
  std::string display_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
