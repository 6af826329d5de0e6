#include "platform/x11/KioskDesktop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace platform::x11 {
namespace {

// The modifier bit that carries `keysym` (Super, Num Lock), or `fallback` when none does.
unsigned modifierOf(Display* x, KeySym keysym, unsigned fallback) {
  KeyCode code = XKeysymToKeycode(x, keysym);
  XModifierKeymap* map = XGetModifierMapping(x);
  if (!map) return fallback;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && code; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask ? mask : fallback;
}

class X11KioskDesktop final : public KioskDesktop {
 public:
  X11KioskDesktop() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    display_ = display;
    x_ = gdk_x11_display_get_xdisplay(display);
    root_ = DefaultRootWindow(x_);
    activeWindow_ = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
    watchRoot();
    gdk_window_add_filter(nullptr, &X11KioskDesktop::filter, this);
  }

  ~X11KioskDesktop() override {
    if (!x_) return;
    gdk_window_remove_filter(nullptr, &X11KioskDesktop::filter, this);
    releaseKeyboard();
    showCursor();
    if (key_) {
      for (unsigned locks : lockVariants()) XUngrabKey(x_, key_, modifiers_ | locks, root_);
    }
    XFlush(x_);
  }

  X11KioskDesktop(const X11KioskDesktop&) = delete;
  X11KioskDesktop& operator=(const X11KioskDesktop&) = delete;

  bool grabHotKey(std::function<void()> pressed) override {
    pressed_ = std::move(pressed);
    if (!x_) return false;
    if (key_) return grabbed_;
    key_ = XKeysymToKeycode(x_, XK_k);
    if (!key_) return false;
    numLock_ = modifierOf(x_, XK_Num_Lock, Mod2Mask);
    modifiers_ = ControlMask | Mod1Mask | modifierOf(x_, XK_Super_L, Mod4Mask);
    // A key held by another client answers BadAccess; the trap collects it after a sync.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned locks : lockVariants()) {
      XGrabKey(x_, key_, modifiers_ | locks, root_, True, GrabModeAsync, GrabModeAsync);
    }
    grabbed_ = gdk_x11_display_error_trap_pop(display_) == 0;
    return grabbed_;
  }

  void bringToFront() override {
    if (!x_) return;
    GList* toplevels = gdk_screen_get_toplevel_windows(gdk_display_get_default_screen(display_));
    std::vector<std::pair<int, GdkWindow*>> windows;
    for (GList* item = toplevels; item; item = item->next) {
      auto* window = static_cast<GdkWindow*>(item->data);
      // Popups (the film pages outside the screens, menus) are left where they are.
      if (gdk_window_get_window_type(window) != GDK_WINDOW_TOPLEVEL) continue;
      if (!gdk_window_is_visible(window)) continue;
      windows.emplace_back(rank(window), window);
    }
    g_list_free(toplevels);
    std::stable_sort(windows.begin(), windows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [unused, window] : windows) gdk_window_raise(window);
    if (!windows.empty()) {
      GdkWindow* top = windows.back().second;
      guint32 now = gdk_x11_get_server_time(top);
      gdk_window_focus(top, now);
      requestActivation(top, now);
    }
    XFlush(x_);
  }

  void hideCursor() override {
    if (!x_ || cursorHidden_) return;
    XFixesHideCursor(x_, root_);
    XFlush(x_);
    cursorHidden_ = true;
  }

  void showCursor() override {
    if (!x_ || !cursorHidden_) return;
    XFixesShowCursor(x_, root_);
    XFlush(x_);
    cursorHidden_ = false;
  }

  bool grabKeyboard() override {
    if (!x_) return false;
    // Key events meant for the application's own windows still reach them; all others come
    // to the root window, where nothing uses them.
    keyboardGrabbed_ =
        XGrabKeyboard(x_, root_, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    XFlush(x_);
    return keyboardGrabbed_;
  }

  void releaseKeyboard() override {
    if (!x_ || !keyboardGrabbed_) return;
    XUngrabKeyboard(x_, CurrentTime);
    XFlush(x_);
    keyboardGrabbed_ = false;
  }

  void watchFocus(std::function<void()> lost) override {
    lost_ = std::move(lost);
    if (x_ && lost_) watchRoot();
  }

 private:
  // The window manager announces the active window on the root window. GDK keeps its own
  // mask for the root window and may set it again: it learns of the property changes too,
  // and the watch is renewed whenever the kiosk starts watching.
  void watchRoot() {
    GdkWindow* root = gdk_x11_window_lookup_for_display(display_, root_);
    if (root)
      gdk_window_set_events(root,
                            GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    XWindowAttributes attributes{};
    XGetWindowAttributes(x_, root_, &attributes);
    XSelectInput(x_, root_, attributes.your_event_mask | PropertyChangeMask);
  }

  std::vector<unsigned> lockVariants() const {
    return {0u, LockMask, numLock_, LockMask | numLock_};
  }

  // Raising order: ordinary windows, then windows kept above, then dialogs (the unlock panel)
  // last, so they end on top and get the focus.
  static int rank(GdkWindow* window) {
    GdkWindowTypeHint hint = gdk_window_get_type_hint(window);
    if (hint == GDK_WINDOW_TYPE_HINT_DIALOG || hint == GDK_WINDOW_TYPE_HINT_UTILITY) return 2;
    return (gdk_window_get_state(window) & GDK_WINDOW_STATE_ABOVE) ? 1 : 0;
  }

  bool isHotKey(const XKeyEvent& key) const {
    unsigned relevant =
        (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
        ~numLock_;
    return key_ && key.keycode == key_ && (key.state & relevant) == modifiers_;
  }

  // Asks the window manager to activate `window` (raise and focus it) as a pager does: a
  // window manager that keeps applications from stealing the focus honours a pager's request,
  // and the current server time makes it newer than the foreign window's last input.
  void requestActivation(GdkWindow* window, guint32 time) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gdk_x11_window_get_xid(window);
    event.xclient.message_type = activeWindow_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a pager
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = static_cast<long>(currentActive());
    XSendEvent(x_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  // The window the window manager names as active; none without one.
  Window currentActive() const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window active = None;
    if (XGetWindowProperty(x_, root_, activeWindow_, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      if (type == XA_WINDOW && format == 32 && count == 1) {
        active = *reinterpret_cast<Window*>(data);
      }
      XFree(data);
    }
    return active;
  }

  // True when the active window is none or belongs to another client.
  bool foreignWindowActive() const {
    Window active = currentActive();
    return active == None || !gdk_x11_window_lookup_for_display(display_, active);
  }

  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11KioskDesktop*>(data);
    auto* event = static_cast<XEvent*>(raw);
    if (event->type == KeyPress && self->isHotKey(event->xkey)) {
      if (self->pressed_) self->pressed_();
      return GDK_FILTER_REMOVE;
    }
    if (event->type == KeyRelease && self->isHotKey(event->xkey)) return GDK_FILTER_REMOVE;
    if (event->type == PropertyNotify && event->xproperty.window == self->root_ &&
        event->xproperty.atom == self->activeWindow_ && self->lost_ &&
        self->foreignWindowActive()) {
      self->lost_();
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* display_ = nullptr;
  Display* x_ = nullptr;
  Window root_ = None;
  Atom activeWindow_ = None;
  KeyCode key_ = 0;
  unsigned modifiers_ = 0;
  unsigned numLock_ = 0;
  bool grabbed_ = false;
  bool cursorHidden_ = false;
  bool keyboardGrabbed_ = false;
  std::function<void()> pressed_;
  std::function<void()> lost_;
};

}  // namespace

std::unique_ptr<KioskDesktop> makeKioskDesktop() { return std::make_unique<X11KioskDesktop>(); }

void focusWindow(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window) || !gdk_window_is_viewable(window)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(window),
                 RevertToParent, gdk_x11_get_server_time(window));
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace platform::x11
