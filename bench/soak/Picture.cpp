/*
 * Grabs a region of an X root window and reduces it to a hash of the image bytes and a count of
 * distinct colours, so two grabs can be compared without keeping either image. The connection
 * opened by the constructor serves each look until the destructor closes it. A failed connection
 * or grab gives a Look with read false, which living never accepts.
 */
#include "soak/Picture.h"

#include <set>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace soak {

PictureWatch::PictureWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

PictureWatch::~PictureWatch() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

PictureWatch::Look PictureWatch::look(const playback::PlayerFrame& region) {
  auto* x = static_cast<Display*>(display_);
  if (!x || region.width <= 0 || region.height <= 0) return {};
  // Errors (a region outside the screen after a display went) must not end the soak.
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* image =
      XGetImage(x, DefaultRootWindow(x), region.x, region.y, static_cast<unsigned>(region.width),
                static_cast<unsigned>(region.height), AllPlanes, ZPixmap);
  // Errors still on their way must arrive while the silent handler is in place, before the
  // previous one is restored.
  XSync(x, False);
  XSetErrorHandler(previous);
  if (!image) return {};
  Look out;
  out.read = true;
  // FNV-1a over the rows' bytes.
  out.hash = 1469598103934665603ull;
  const auto rowBytes = static_cast<std::size_t>(image->bytes_per_line);
  for (int row = 0; row < region.height; ++row) {
    const auto* data = reinterpret_cast<const unsigned char*>(image->data) + row * rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) out.hash = (out.hash ^ data[i]) * 1099511628211ull;
  }
  std::set<unsigned long> colours;
  constexpr int kSteps = 48;
  for (int j = 0; j < kSteps; ++j) {
    // Samples the middle of each of 48 by 48 cells, so the coordinates stay inside the region: a
    // width of 960 gives x from 10 to 950.
    for (int i = 0; i < kSteps; ++i) {
      colours.insert(XGetPixel(image, region.width * (2 * i + 1) / (2 * kSteps),
                               region.height * (2 * j + 1) / (2 * kSteps)));
    }
  }
  out.colours = colours.size();
  XDestroyImage(image);
  return out;
}

bool PictureWatch::living(const Look& before, const Look& now) {
  // A changed hash is not enough: a region of one or two colours fails even when it differs from
  // the last look.
  return before.read && now.read && now.colours > 2 && now.hash != before.hash;
}

}  // namespace soak
