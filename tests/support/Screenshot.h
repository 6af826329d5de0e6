#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

namespace testsupport {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Whether two colours differ by at most `tolerance` in every channel.
bool near(const Rgb& a, const Rgb& b, int tolerance = 6);
// `top` at `alpha` composited over `below`.
Rgb over(const Rgb& top, double alpha, const Rgb& below);

// What a mapped widget shows on the screen now, read back from the X server, with pixel
// probes. Coordinates are relative to the widget.
class Screenshot {
 public:
  // None while the widget is not mapped or its window cannot be read.
  static std::optional<Screenshot> of(Gtk::Widget& widget);

  int width() const;
  int height() const;
  Rgb at(int x, int y) const;
  // The share of pixels of the rectangle near `colour`.
  double share(int x, int y, int width, int height, const Rgb& colour, int tolerance = 6) const;
  // For a person looking at a failure.
  bool savePng(const std::filesystem::path& file) const;

 private:
  explicit Screenshot(GdkPixbuf* pixels) : pixels_(pixels, &g_object_unref) {}
  std::shared_ptr<GdkPixbuf> pixels_;
};

// Shows the window and runs the main loop until it is mapped and has been drawn once.
bool showAndWait(Gtk::Window& window, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs the main loop until `condition` holds or `limit` passed (real time).
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace testsupport
