/*
 * Builds a snapshot of the monitors by joining two sources: GDK supplies the list, the logical
 * geometry and the scale, XRandR the mode, rotation, EDID and mirroring. `readScreens` fetches the
 * RandR resources and the active CRTCs once, fills each reading from GDK, then lets `readOutput`
 * overwrite what RandR knows better. Where a RandR query fails, the GDK values or the defaults
 * stay, so a reading can be partial. `ScreenAccess` converts between the opaque `Screen` and the
 * GdkMonitor it holds a reference to; the `Screen` getters ask GDK anew at every call.
 */
#include "platform/x11/Screens.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <span>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "platform/x11/Edid.h"
#include "platform/x11/ScreenMonitor.h"

namespace platform::x11 {

namespace {

// These deleters hand each block back to the library that allocated it, so the early returns below
// need no cleanup of their own.
struct FreeResources {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct FreeOutput {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct FreeCrtc {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
struct FreeX {
  void operator()(unsigned char* p) const { XFree(p); }
};

// The length test must come first, because `std::equal` reads as many characters from `s` as the
// prefix has. "eDP-1" and "EDP-1" both match the prefix "eDP".
bool startsWithNoCase(const std::string& s, const char* prefix) {
  std::string p(prefix);
  if (s.size() < p.size()) return false;
  return std::equal(p.begin(), p.end(), s.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

std::optional<EdidIdentity> outputEdid(Display* xd, RROutput output) {
  // With True the atom is only looked up, not created; None means nobody on this X server has ever
  // named such a property, so no output can carry one.
  Atom edidAtom = XInternAtom(xd, "EDID", True);
  if (edidAtom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* raw = nullptr;
  // The length 256 counts 32-bit units, so at most 1024 bytes are read.
  if (XRRGetOutputProperty(xd, output, edidAtom, 0, 256, False, False, AnyPropertyType, &type,
                           &format, &items, &after, &raw) != Success) {
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, FreeX> data(raw);
  // A missing property still returns Success, but with format 0. Format 8 also guarantees that
  // `items` counts bytes, which the span relies on.
  if (!data || format != 8) return std::nullopt;
  return parseEdid(std::span<const std::uint8_t>(data.get(), items));
}

// Divides the dot clock by the dots of one full picture, blanking included: 148,500,000 / (2200 *
// 1125) = 60 Hz. Double scan sends each line twice. Interlace sends half the lines per field, so
// the result is the field rate: 74,250,000 / (2200 * 562.5) = 60.
double modeRefresh(const XRRModeInfo& mode) {
  double vTotal = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) vTotal *= 2;
  if (mode.modeFlags & RR_Interlace) vTotal /= 2;
  if (mode.hTotal == 0 || vTotal == 0) return 0;
  return static_cast<double>(mode.dotClock) / (mode.hTotal * vTotal);
}

// The rectangle of an active CRTC.
struct CrtcArea {
  RRCrtc id;
  int x, y;
  unsigned width, height;
};

// Leaves out CRTCs without a mode or output, so that `readOutput` compares rectangles only with
// CRTCs that show a picture.
std::vector<CrtcArea> activeCrtcs(Display* xd, XRRScreenResources* res) {
  std::vector<CrtcArea> out;
  for (int i = 0; i < res->ncrtc; ++i) {
    std::unique_ptr<XRRCrtcInfo, FreeCrtc> c(XRRGetCrtcInfo(xd, res, res->crtcs[i]));
    if (c && c->mode != None && c->noutput > 0) {
      out.push_back({res->crtcs[i], c->x, c->y, c->width, c->height});
    }
  }
  return out;
}

// Refines a reading already filled from GDK. Each early return keeps what was set so far: an
// output without a CRTC still gets its name and EDID identity, but keeps GDK's pixel size and a
// refresh rate of 0.
void readOutput(Display* xd, XRRScreenResources* res, const std::vector<CrtcArea>& crtcs,
                RROutput output, ScreenReading& s) {
  for (int i = 0; i < res->noutput; ++i) {
    if (res->outputs[i] == output) s.unit = static_cast<std::uint32_t>(i);
  }
  std::unique_ptr<XRROutputInfo, FreeOutput> info(XRRGetOutputInfo(xd, res, output));
  if (!info) return;
  std::string outputName(info->name, info->nameLen);
  s.isBuiltin = startsWithNoCase(outputName, "eDP") || startsWithNoCase(outputName, "LVDS") ||
                startsWithNoCase(outputName, "DSI");
  auto edid = outputEdid(xd, output);
  if (edid) {
    s.vendor = edid->vendor;
    s.product = edid->product;
    s.serial = edid->serial;
  }
  s.name = edid && !edid->name.empty() ? edid->name : outputName;

  if (info->crtc == None) return;
  std::unique_ptr<XRRCrtcInfo, FreeCrtc> crtc(XRRGetCrtcInfo(xd, res, info->crtc));
  if (!crtc || crtc->mode == None) return;
  s.pixelWidth = static_cast<int>(crtc->width);
  s.pixelHeight = static_cast<int>(crtc->height);
  s.rotation = clockwiseDegrees(crtc->rotation);
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id == crtc->mode) s.refreshHz = modeRefresh(res->modes[i]);
  }
  // Mirrored: the CRTC drives more than one output, or another CRTC shows the same rectangle.
  s.isMirrored = crtc->noutput > 1;
  // The list also holds this output's own CRTC; without the id test it would match itself and
  // every active screen would count as mirrored.
  for (const auto& other : crtcs) {
    s.isMirrored |= other.id != info->crtc && other.x == crtc->x && other.y == crtc->y &&
                    other.width == crtc->width && other.height == crtc->height;
  }
}

}  // namespace

int clockwiseDegrees(unsigned r) {
  // The mask drops the reflection bits, which share the value with the rotation: RR_Rotate_90 |
  // RR_Reflect_X still gives 270.
  switch (r & (RR_Rotate_0 | RR_Rotate_90 | RR_Rotate_180 | RR_Rotate_270)) {
    case RR_Rotate_90:
      return 270;
    case RR_Rotate_180:
      return 180;
    case RR_Rotate_270:
      return 90;
    default:
      return 0;
  }
}

Screen ScreenAccess::of(GdkMonitor* monitor) {
  Screen screen;
  // The `Screen` takes a reference of its own, released with its last copy. Equality compares the
  // pointers, so two screens made separately from one monitor are equal.
  if (monitor) screen.monitor_ = std::shared_ptr<void>(g_object_ref(monitor), g_object_unref);
  return screen;
}

GdkMonitor* ScreenAccess::monitor(const Screen& screen) {
  return static_cast<GdkMonitor*>(screen.monitor_.get());
}

ScreenFrame Screen::frame() const {
  GdkMonitor* monitor = ScreenAccess::monitor(*this);
  if (!monitor) return {};
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  return {g.x, g.y, g.width, g.height};
}

int Screen::scale() const {
  GdkMonitor* monitor = ScreenAccess::monitor(*this);
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

int Screen::number() const {
  GdkMonitor* monitor = ScreenAccess::monitor(*this);
  if (!monitor) return -1;
  GdkDisplay* display = gdk_monitor_get_display(monitor);
  // Searched at each call, since indices can shift when monitors come and go; a monitor that has
  // left the display is not found.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return -1;
}

std::vector<ScreenReading> readScreens() {
  std::vector<ScreenReading> out;
  GdkDisplay* display = gdk_display_get_default();
  // The Xlib calls below need a real X connection, which a GDK display of another backend does not
  // have.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return out;
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  Window root = DefaultRootWindow(xd);
  std::unique_ptr<XRRScreenResources, FreeResources> res(XRRGetScreenResourcesCurrent(xd, root));
  RROutput primary = XRRGetOutputPrimary(xd, root);
  GdkMonitor* gdkPrimary = gdk_display_get_primary_monitor(display);
  auto crtcs = res ? activeCrtcs(xd, res.get()) : std::vector<CrtcArea>();

  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    ScreenReading s;
    s.screen = ScreenAccess::of(monitor);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    s.x = g.x;
    s.y = g.y;
    s.width = g.width;
    s.height = g.height;
    // A first estimate: 1920 x 1080 at scale 2 gives 3840 x 2160. `readOutput` replaces it with
    // the CRTC's size when the output is active.
    s.pixelWidth = g.width * scale;
    s.pixelHeight = g.height * scale;
    // GDK reports millihertz: 59940 becomes 59.94.
    s.maxRefreshHz = gdk_monitor_get_refresh_rate(monitor) / 1000.0;
    const char* model = gdk_monitor_get_model(monitor);
    s.name = model ? model : "";
    RROutput output = gdk_x11_monitor_get_output(monitor);
    s.systemID = static_cast<std::uint32_t>(output);
    // GDK's primary monitor decides only when RandR names no primary output.
    s.isPrimary = primary != None ? output == primary : monitor == gdkPrimary;
    // Must follow the GDK values above, as it overwrites the name and pixel size.
    if (res && output != None) readOutput(xd, res.get(), crtcs, output, s);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace platform::x11
