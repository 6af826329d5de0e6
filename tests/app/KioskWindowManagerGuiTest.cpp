// The kiosk on a desktop with a real window manager (Openbox), as a user has it: the window
// manager decides who gets the focus, and another program may hold the keyboard.

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app/Kiosk.h"
#include "app/PrivateServers.h"
#include "async/Clock.h"
#include "support/TempDir.h"

// Xlib's macros (None, Bool) clash with GoogleTest's names: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

using namespace std::chrono_literals;

// Openbox on the test's own X server; ready once it announces itself on the root window.
class PrivateOpenbox {
 public:
  explicit PrivateOpenbox(const std::string& display) {
    std::string env = "DISPLAY=" + display;
    std::string path = std::string("PATH=") + g_getenv("PATH");
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    char* envp[] = {env.data(), path.data(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), envp,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, &error)) {
      std::string message = error->message;
      g_clear_error(&error);
      throw std::runtime_error("openbox startet nicht: " + message);
    }
    Display* x = XOpenDisplay(display.c_str());
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ready_ && std::chrono::steady_clock::now() < deadline) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                             &count, &after, &data) == Success &&
          data) {
        ready_ = count == 1;
        XFree(data);
      }
      if (!ready_) std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(x);
  }
  ~PrivateOpenbox() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PrivateOpenbox(const PrivateOpenbox&) = delete;
  PrivateOpenbox& operator=(const PrivateOpenbox&) = delete;

  bool ready() const { return ready_; }

 private:
  GPid pid_ = 0;
  bool ready_ = false;
};

class KioskWindowManagerGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<testsupport::PrivateXvfb>();
    g_setenv("DISPLAY", server->display().c_str(), TRUE);
    windowManager = std::make_unique<PrivateOpenbox>(server->display());
    gtk_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    gdk_display_close(gdk_display_get_default());
    windowManager.reset();
    server.reset();
  }
  static inline std::unique_ptr<testsupport::PrivateXvfb> server;
  static inline std::unique_ptr<PrivateOpenbox> windowManager;

  void SetUp() override {
    ASSERT_TRUE(windowManager->ready());
    other = XOpenDisplay(server->display().c_str());
    ASSERT_NE(other, nullptr);
  }
  void TearDown() override {
    if (other) XCloseDisplay(other);
  }

  Display* x() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

  // Runs the main loop until `condition` holds; false when it did not within `limit`.
  static bool pumpUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (condition()) return true;
      g_usleep(5000);
    }
    return false;
  }

  // The window the window manager names as active.
  Window activeWindow() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    XSync(other, False);
    if (XGetWindowProperty(other, DefaultRootWindow(other),
                           XInternAtom(other, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      if (count == 1) active = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return active;
  }

  // Another program's window, activated as a user's click on it in a panel would.
  Window foreignWindowInFront() {
    Window theirs = XCreateSimpleWindow(other, DefaultRootWindow(other), 50, 50, 400, 300, 0, 0, 0);
    XMapWindow(other, theirs);
    XSync(other, False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = theirs;
    event.xclient.message_type = XInternAtom(other, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(other, DefaultRootWindow(other), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(other, False);
    return theirs;
  }

  testsupport::TempDir folder;
  core::Log log{folder.path()};
  Display* other = nullptr;
};

TEST_F(KioskWindowManagerGuiTest, AForeignWindowLosesTheFocusTwoSecondsAfterItTookIt) {
  async::ManualClock clock;
  async::ScopedClock scoped(clock);
  GtkWidget* ours = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(ours), 640, 480);
  gtk_widget_show(ours);
  Window ourWindow = GDK_WINDOW_XID(gtk_widget_get_window(ours));

  app::Kiosk kiosk(platform::x11::makeKioskDesktop(), log);
  kiosk.activate();
  ASSERT_TRUE(pumpUntil([&] { return activeWindow() == ourWindow; }));

  Window theirs = foreignWindowInFront();
  ASSERT_TRUE(pumpUntil([&] { return activeWindow() == theirs; }));
  ASSERT_TRUE(pumpUntil([&] { return clock.pendingTimers() == 1; }));
  // The user works in it with the mouse: the window manager then keeps applications from
  // taking the focus away.
  XTestFakeMotionEvent(other, -1, 200, 200, CurrentTime);
  XTestFakeButtonEvent(other, 1, True, CurrentTime);
  XTestFakeButtonEvent(other, 1, False, CurrentTime);
  XSync(other, False);
  clock.advance(app::Kiosk::kFocusDelay);
  EXPECT_TRUE(pumpUntil([&] { return activeWindow() == ourWindow; }));

  kiosk.deactivate();
  XDestroyWindow(other, theirs);
  XSync(other, False);
  gtk_widget_destroy(ours);
}

TEST_F(KioskWindowManagerGuiTest, AKeyboardHeldByAnotherProgramIsTakenOnceItIsFree) {
  // An open menu of a panel holds the keyboard while the kiosk starts.
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XSync(other, False);
  app::Kiosk kiosk(platform::x11::makeKioskDesktop(), log);
  kiosk.activate();
  XUngrabKeyboard(other, CurrentTime);
  XSync(other, False);
  // The kiosk takes it: the window manager's shortcuts no longer reach other windows.
  EXPECT_TRUE(pumpUntil([&] {
    int grab = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                             CurrentTime);
    if (grab == GrabSuccess) XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return grab == AlreadyGrabbed;
  }));
  kiosk.deactivate();
}

}  // namespace
