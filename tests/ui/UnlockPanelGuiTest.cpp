// Two displays on Xorg with the dummy driver: the unlock panel opens centred on the display
// under the mouse pointer, and its PIN prompt takes a PIN typed on the keyboard.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "app/Kiosk.h"
#include "app/UnlockPanel.h"
#include "async/Task.h"
#include "support/RunTask.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/XorgDisplay.h"
#include "ui/shell/UnlockView.h"

// Xlib's macros clash with GoogleTest's names: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

using namespace std::chrono_literals;

testsupport::XorgDisplay* env = testsupport::XorgDisplay::install();

// The views are gtkmm's: its wrappers need their start once GTK runs.
bool xorgReady() {
  if (!env->server) return false;
  Gtk::Main::init_gtkmm_internals();
  return true;
}

bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = testsupport::kPatience) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

void type(const std::vector<KeySym>& keys) {
  for (KeySym key : keys) {
    KeyCode code = XKeysymToKeycode(xDisplay(), key);
    XTestFakeKeyEvent(xDisplay(), code, True, CurrentTime);
    XTestFakeKeyEvent(xDisplay(), code, False, CurrentTime);
  }
  XFlush(xDisplay());
}

// The state's unlock: "4711" is right; after two wrong PINs everything is blocked.
struct FakeUnlock {
  std::vector<std::string> pins;
  bool blocked = false;
  ui::shell::UnlockActions actions() {
    return {[this](std::string pin) -> async::Task<bool> {
              pins.push_back(pin);
              bool right = !blocked && pin == "4711";
              if (!right && pins.size() >= 2) blocked = true;
              co_return right;
            },
            [this]() -> std::optional<async::Duration> {
              if (!blocked) return std::nullopt;
              return std::chrono::seconds(60);
            },
            {},
            {}};
  }
};

TEST(UnlockPanelGui, OpensOnThePointersDisplayAndTakesATypedPin) {
  if (!xorgReady()) GTEST_SKIP() << "Xorg mit Dummy-Treiber nicht verfügbar: " << env->error;
  auto& x = *env->server;
  x.place("DUMMY0", 1280, 720, 0, 0);
  x.place("DUMMY1", 1024, 768, 1280, 0);
  ASSERT_TRUE(pumpUntil([] { return gdk_display_get_n_monitors(gdk_display_get_default()) == 2; }));

  for (auto [pointerX, left, width, height] :
       {std::tuple{1700, 1280, 1024, 768}, std::tuple{300, 0, 1280, 720}}) {
    XWarpPointer(xDisplay(), None, DefaultRootWindow(xDisplay()), 0, 0, 0, 0, pointerX, 300);
    XSync(xDisplay(), False);

    FakeUnlock fake;
    auto view = std::make_unique<ui::shell::UnlockView>(fake.actions());
    auto* prompt = view.get();
    int dismissed = 0;
    app::UnlockPanel panel(std::move(view), [&] { ++dismissed; });
    panel.show();
    auto& window = panel.window();
    ASSERT_TRUE(pumpUntil([&] { return window.get_mapped() && window.has_toplevel_focus(); }))
        << "Panel nicht sichtbar oder ohne Fokus";

    int wx = 0;
    int wy = 0;
    window.get_window()->get_root_origin(wx, wy);
    int ww = window.get_width();
    EXPECT_GE(ww, app::UnlockPanel::kWidth);
    EXPECT_NEAR(wx + ww / 2, left + width / 2, 2) << "Zeiger bei x=" << pointerX;
    EXPECT_NEAR(wy + window.get_height() / 2, height / 2, 2) << "Zeiger bei x=" << pointerX;
    // One box: the 1-px line lies on the panel's edge, with the background inside it.
    constexpr testsupport::Rgb kBackground{23, 24, 26};
    const testsupport::Rgb line = testsupport::over({255, 255, 255}, 0.1, kBackground);
    testsupport::Rgb edge;
    testsupport::Rgb inside;
    testsupport::pumpUntil([&] {
      auto shot = testsupport::Screenshot::of(window);
      if (!shot) return false;
      edge = shot->at(0, shot->height() / 2);
      inside = shot->at(12, shot->height() / 2);
      return testsupport::near(edge, line) && testsupport::near(inside, kBackground);
    });
    EXPECT_TRUE(testsupport::near(edge, line)) << edge.r << "," << edge.g << "," << edge.b;
    EXPECT_TRUE(testsupport::near(inside, kBackground))
        << inside.r << "," << inside.g << "," << inside.b;

    // A wrong PIN, typed: refused, the field empties, the message says so.
    type({XK_1, XK_2, XK_3, XK_4, XK_Return});
    ASSERT_TRUE(pumpUntil([&] { return !prompt->message().empty(); }));
    EXPECT_EQ(fake.pins, std::vector<std::string>{"1234"});
    EXPECT_EQ(prompt->message(), "Die eingegebene PIN ist nicht korrekt.");
    EXPECT_EQ(prompt->pinField().get_text(), "");

    // The second wrong one blocks: the message names the wait.
    type({XK_9, XK_Return});
    ASSERT_TRUE(pumpUntil([&] { return fake.pins.size() == 2; }));
    pumpUntil([&] {
      return prompt->message() ==
             "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in einer Minute erneut.";
    });
    EXPECT_EQ(prompt->message(),
              "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in einer Minute erneut.");
    // The longer message grows the panel about its centre, on the same screen.
    auto centreY = [&] {
      int x = 0;
      int y = 0;
      window.get_window()->get_root_origin(x, y);
      return y + window.get_height() / 2;
    };
    pumpUntil([&] { return std::abs(centreY() - height / 2) <= 2; }, 2s);
    EXPECT_NEAR(centreY(), height / 2, 2) << "Zeiger bei x=" << pointerX;

    fake.blocked = false;
    type({XK_4, XK_7, XK_1, XK_1, XK_Return});
    ASSERT_TRUE(pumpUntil([&] { return fake.pins.size() == 3; }));
    EXPECT_EQ(fake.pins.back(), "4711");

    // Escape closes the panel without unlocking.
    type({XK_Escape});
    ASSERT_TRUE(pumpUntil([&] { return dismissed == 1; }));
  }
}

TEST(UnlockPanelGui, WhileTheKioskHoldsTheKeyboardThePinReachesThePanel) {
  if (!xorgReady()) GTEST_SKIP() << "Xorg mit Dummy-Treiber nicht verfügbar: " << env->error;
  testsupport::TempDir folder;
  core::Log log(folder.path());
  app::Kiosk kiosk(platform::x11::makeKioskDesktop(), log);
  kiosk.activate();
  // Another program's window has the focus.
  Display* other = XOpenDisplay(env->server->display().c_str());
  ASSERT_NE(other, nullptr);
  Window theirs = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 200, 200, 0, 0, 0);
  XMapWindow(other, theirs);
  XSync(other, False);
  XSetInputFocus(other, theirs, RevertToParent, CurrentTime);
  XSync(other, False);

  FakeUnlock fake;
  auto view = std::make_unique<ui::shell::UnlockView>(fake.actions());
  app::UnlockPanel panel(std::move(view), [] {});
  panel.show();
  // GTK does not count focus that arrives during a grab; the X server's focus is what counts.
  auto panelHasFocus = [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(other, &focus, &revert);
    return panel.window().get_mapped() &&
           focus == GDK_WINDOW_XID(panel.window().get_window()->gobj());
  };
  ASSERT_TRUE(pumpUntil(panelHasFocus));
  type({XK_4, XK_7, XK_1, XK_1, XK_Return});
  ASSERT_TRUE(pumpUntil([&] { return fake.pins.size() == 1; }));
  EXPECT_EQ(fake.pins.front(), "4711");
  kiosk.deactivate();
  XDestroyWindow(other, theirs);
  XCloseDisplay(other);
}

}  // namespace
