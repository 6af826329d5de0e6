/*
 * Reads a widget's pixels back from its toplevel's window and compares them with expected colours,
 * and drives the main loop until there is something to read. A test would first wait for the
 * window to be drawn, then take the screenshot, then probe it. The pixels are a copy from that
 * moment, so later drawing does not change a screenshot already taken.
 */
#include "support/Screenshot.h"

#include <cmath>
#include <cstdlib>

#include <gtk/gtk.h>

namespace testsupport {

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

Rgb over(const Rgb& top, double alpha, const Rgb& below) {
  // Rounds to the nearest value: 255 at alpha 0.5 over 0 is 127.5 and gives 128.
  auto mix = [alpha](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b)};
}

std::optional<Screenshot> Screenshot::of(Gtk::Widget& widget) {
  if (!widget.get_mapped()) return std::nullopt;
  Gtk::Widget* top = widget.get_toplevel();
  auto window = top ? top->get_window() : Glib::RefPtr<Gdk::Window>();
  if (!window) return std::nullopt;
  int x = 0;
  int y = 0;
  // The window read is the toplevel's, so the widget's corner is needed in its coordinates. For
  // the toplevel itself x and y stay 0.
  if (&widget != top && !widget.translate_coordinates(*top, 0, 0, x, y)) return std::nullopt;
  const int width = widget.get_allocated_width();
  const int height = widget.get_allocated_height();
  if (width <= 0 || height <= 0) return std::nullopt;
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window->gobj(), x, y, width, height);
  if (!pixels) return std::nullopt;
  // The new object takes over the reference to the pixbuf and drops it with its last copy.
  return Screenshot(pixels);
}

int Screenshot::width() const { return gdk_pixbuf_get_width(pixels_.get()); }
int Screenshot::height() const { return gdk_pixbuf_get_height(pixels_.get()); }

Rgb Screenshot::at(int x, int y) const {
  // Outside the picture the result is far from every real colour, so such pixels count as misses
  // in `share` at ordinary tolerances.
  if (x < 0 || y < 0 || x >= width() || y >= height()) return {-1000, -1000, -1000};
  // Rows may be padded, so the step from row to row is the rowstride, not width times channels.
  const guchar* p = gdk_pixbuf_get_pixels(pixels_.get()) +
                    y * gdk_pixbuf_get_rowstride(pixels_.get()) +
                    x * gdk_pixbuf_get_n_channels(pixels_.get());
  return {p[0], p[1], p[2]};
}

double Screenshot::share(int x, int y, int w, int h, const Rgb& colour, int tolerance) const {
  int hits = 0;
  int all = 0;
  for (int row = y; row < y + h; ++row) {
    for (int column = x; column < x + w; ++column) {
      ++all;
      hits += near(at(column, row), colour, tolerance);
    }
  }
  return all ? double(hits) / all : 0;
}

bool Screenshot::savePng(const std::filesystem::path& file) const {
  return gdk_pixbuf_save(pixels_.get(), file.c_str(), "png", nullptr, nullptr);
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of 0. The loop sleeps only when no event was handled.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

bool showAndWait(Gtk::Window& window, std::chrono::milliseconds limit) {
  bool drawn = false;
  auto connection = window.signal_draw().connect(
      [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      true);
  window.show_all();
  window.present();
  bool ok = pumpUntil([&] { return window.get_mapped() && drawn; }, limit);
  // The handler refers to the local `drawn`, so it must be gone before this function returns.
  connection.disconnect();
  // The frame reaches the X server after the draw handler.
  gdk_display_sync(gdk_display_get_default());
  // Handles what is still queued, for at most 500 ms. The result is ignored: a loop that never
  // falls idle does not turn a drawn window into a failure.
  pumpUntil([] { return !g_main_context_pending(nullptr); }, std::chrono::milliseconds(500));
  return ok;
}

}  // namespace testsupport
