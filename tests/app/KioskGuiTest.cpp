/*
 * Checks the kiosk against a real X server, where grabs, modifier states and focus follow the
 * server's rules instead of a fake's. Key strokes are injected with XTest on GTK's own connection,
 * and a second connection plays the competing client or window manager. Requests on two
 * connections have no common order, so the tests synchronise one before they look through the
 * other. X events arrive in real time and are awaited by turning the main loop, even where the
 * kiosk's delays run on a manual clock.
 */
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "app/Kiosk.h"
#include "app/PrivateServers.h"
#include "async/Clock.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

// Xlib's macros (None, Bool) clash with GoogleTest's names: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

using namespace std::chrono_literals;

class KioskGuiTest : public ::testing::Test {
 protected:
  // Each test runs in a process of its own, on a server of its own.
  static void SetUpTestSuite() {
    // DISPLAY has to be set before gtk_init, which connects to it. The later XOpenDisplay(nullptr)
    // calls read the same variable and so reach the same private server.
    server = std::make_unique<testsupport::PrivateXvfb>();
    g_setenv("DISPLAY", server->display().c_str(), TRUE);
    gtk_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    // Closed before the server stops: Xlib ends the process when a connection it still uses
    // breaks.
    gdk_display_close(gdk_display_get_default());
    server.reset();
  }
  static inline std::unique_ptr<testsupport::PrivateXvfb> server;

  Display* x() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

  void key(KeySym sym, bool down) {
    // The event is just queued here. press() flushes the queue, which also carries along the taps
    // made before it.
    XTestFakeKeyEvent(x(), XKeysymToKeycode(x(), sym), down, CurrentTime);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  void press(std::initializer_list<KeySym> chord) {
    // Modifiers go down first and come up last, so they are held while the final key is struck.
    for (KeySym sym : chord) key(sym, true);
    for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) key(*it, false);
    XFlush(x());
  }
  // Runs the main loop until `requests` reaches `wanted` or `limit` passed.
  bool waitFor(int wanted, std::chrono::milliseconds limit = testsupport::kPatience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Events are handled without blocking, with a short sleep between rounds, so the deadline
    // holds even when nothing arrives.
    while (requests < wanted && std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
    // Equality, not "at least": a press reported twice makes the wait fail.
    return requests == wanted;
  }

  testsupport::TempDir folder;
  core::Log log{folder.path()};
  int requests = 0;
};

TEST_F(KioskGuiTest, HotKeyThroughXTestReachesTheUnlockRequestInEveryLockState) {
  app::Kiosk kiosk(platform::x11::makeKioskDesktop(), log);
  kiosk.onUnlockRequest = [this] { ++requests; };
  // A failed grab is logged as a warning, so this confirms that the chord was obtained before any
  // key is sent.
  for (const auto& entry : log.entries()) EXPECT_NE(entry.level, core::Log::Level::warn);

  press({XK_Control_L, XK_Alt_L, XK_Super_L, XK_k});
  EXPECT_TRUE(waitFor(1));

  // Without Super it is an ordinary key.
  press({XK_Control_L, XK_Alt_L, XK_k});
  // The count stays at 1, so the full second passes; that is the time a wrong request would have
  // to show up.
  EXPECT_FALSE(waitFor(2, 1s));

  // X matches a key grab against the exact modifier state, locks included. The chord is therefore
  // tried with Caps Lock alone and, after that is switched off again, with Num Lock alone.
  tap(XK_Caps_Lock);
  press({XK_Control_L, XK_Alt_L, XK_Super_L, XK_k});
  EXPECT_TRUE(waitFor(2));
  tap(XK_Caps_Lock);

  tap(XK_Num_Lock);
  press({XK_Control_L, XK_Alt_L, XK_Super_L, XK_k});
  EXPECT_TRUE(waitFor(3));

  // While the kiosk holds the keyboard the key still arrives.
  kiosk.activate();
  // An active keyboard grab redirects key events, so the path to the unlock request has to be
  // proven separately in this state.
  press({XK_Control_L, XK_Alt_L, XK_Super_L, XK_k});
  EXPECT_TRUE(waitFor(4));
  kiosk.deactivate();
  tap(XK_Num_Lock);
  XFlush(x());
}

TEST_F(KioskGuiTest, WhileActiveTheKeyboardBelongsToTheApplication) {
  app::Kiosk kiosk(platform::x11::makeKioskDesktop(), log);
  kiosk.activate();
  // Another client cannot take the keyboard (as a window manager's switcher would).
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  int grab = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                           CurrentTime);
  EXPECT_EQ(grab, AlreadyGrabbed);
  kiosk.deactivate();
  // Makes sure the server has processed the kiosk's release before the other client asks;
  // otherwise the second grab could still find the keyboard taken.
  XSync(x(), False);
  grab = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                       CurrentTime);
  EXPECT_EQ(grab, GrabSuccess);
  XUngrabKeyboard(other, CurrentTime);
  XCloseDisplay(other);
}

TEST_F(KioskGuiTest, AHotKeyHeldByAnotherClientIsAWarning) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode k = XKeysymToKeycode(other, XK_k);
  // The same chord on the root window, taken first. The sync below ensures that the server knows
  // this grab before the kiosk attempts its own.
  XGrabKey(other, k, ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other), True,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  {
    app::Kiosk kiosk(platform::x11::makeKioskDesktop(), log);
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries().back().level, core::Log::Level::warn);
  }
  XCloseDisplay(other);
}

// Another client announces its window as the active one, as a window manager does.
void announceActive(Display* other, Window window) {
  Atom active = XInternAtom(other, "_NET_ACTIVE_WINDOW", False);
  // Format 32 expects an array of long-sized items in Xlib, which is what a Window is, so its
  // address can be passed directly.
  XChangeProperty(other, DefaultRootWindow(other), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&window), 1);
  XSync(other, False);
}

TEST_F(KioskGuiTest, AnotherWindowMadeActiveLosesTheFocusAfterTwoSeconds) {
  async::ManualClock clock;
  async::ScopedClock scoped(clock);
  GtkWidget* ours = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(ours);
  Window ourWindow = GDK_WINDOW_XID(gtk_widget_get_window(ours));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  Window theirs = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 100, 100, 0, 0, 0);
  // Mapped and synced early, because X refuses the input focus to a window that is not viewable.
  XMapWindow(other, theirs);
  XSync(other, False);

  app::Kiosk kiosk(platform::x11::makeKioskDesktop(), log);
  kiosk.activate();
  auto pump = [] {
    // Real time, not the manual clock: to show that no timer appears, the events need a fixed span
    // in which they could arrive.
    auto end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
  };
  // Our own window becoming active is no loss.
  announceActive(other, ourWindow);
  pump();
  EXPECT_EQ(clock.pendingTimers(), 0u);

  announceActive(other, theirs);
  // The focus really moves away, so finding it on our window at the end proves that the kiosk took
  // it back.
  XSetInputFocus(other, theirs, RevertToParent, CurrentTime);
  XSync(other, False);
  testsupport::runLoopUntil([&] { return clock.pendingTimers() == 1u; });
  ASSERT_EQ(clock.pendingTimers(), 1u);
  clock.advance(2s);
  // The kiosk's focus request must have reached the server before the other connection asks who
  // holds the focus.
  XSync(x(), False);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(other, &focus, &revert);
  EXPECT_EQ(focus, ourWindow);

  kiosk.deactivate();
  // The same announcement that armed the check above must arm nothing once the kiosk is off.
  announceActive(other, theirs);
  pump();
  EXPECT_EQ(clock.pendingTimers(), 0u);
  XDestroyWindow(other, theirs);
  XCloseDisplay(other);
  gtk_widget_destroy(ours);
}

}  // namespace
