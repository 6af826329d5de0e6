// Two displays on Xorg with the dummy driver: signed in against the fake server, a screen
// created for one display plays there in a real player window, moves to the other display
// and goes away when it is deleted.

#include <gtk/gtk.h>

#include "app/AppFixture.h"
#include "playback/PlayerGui.h"
#include "support/XorgDisplay.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using testsupport::pumpUntil;

testsupport::XorgDisplay* xorg = testsupport::XorgDisplay::install();

class AppStateGui : public testsupport::AppFixture {};

// Where the window's top-left corner lies on the desktop, once it is mapped.
std::optional<std::pair<int, int>> origin(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  // A widget has no GdkWindow before it is realized, and an unmapped one is not on the screen. The
  // empty result equals no pair, so a wait for coordinates simply goes on.
  if (!gdk || !gtk_widget_get_mapped(window)) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  return std::pair(x, y);
}

TEST_F(AppStateGui, AScreenCreatedForADisplayPlaysThereMovesAndGoesAway) {
  if (!xorg->server) GTEST_SKIP() << "Xorg mit Dummy-Treiber nicht verfügbar: " << xorg->error;
  auto& x = *xorg->server;
  // The second display starts at x = 1280, where the 1280 pixels of the first end, so a window's x
  // alone tells which display it was placed on.
  x.place("DUMMY0", 1280, 720, 0, 0);
  x.place("DUMMY1", 1024, 768, 1280, 0);
  // GDK learns of the new layout from X events, so the main loop has to run before the state scans
  // the displays.
  ASSERT_TRUE(pumpUntil([] { return gdk_display_get_n_monitors(gdk_display_get_default()) == 2; }));

  testsupport::RecordingPlayers players;
  auto env = environment();
  env.player = players.environment(videos, defaults, folder / "Webdaten", log);
  env.scanDisplays = core::DisplayService::scan;  // GDK and XRandR
  state = std::make_unique<AppState>(std::move(env));
  auto& s = *state;
  s.start();
  ASSERT_TRUE(pumpUntil([&] { return s.session().auth.get() == AppState::Auth::signedOut; }));
  ASSERT_EQ(s.displays().list->size(), 2u);
  const auto left = s.displays().list->at(0);
  const auto right = s.displays().list->at(1);
  EXPECT_EQ(left.x, 0);
  EXPECT_EQ(right.x, 1280);

  ASSERT_EQ(run(s.session().signIn("demo@quorvel.test", "demo")), std::nullopt);
  run(s.screens().createScreen(left, "Schaufenster"));
  ASSERT_EQ(s.config->assignments.size(), 1u) << s.notice.get().value_or("");
  const auto id = s.config->assignments[0].deviceID;
  ASSERT_TRUE(pumpUntil([&] { return s.players().window(id) != nullptr; }));
  GtkWidget* window = players.shells.at("QUORVEL · Schaufenster")->window();
  // GObject sets `window` to null when the widget goes, so the lambdas below, which capture it by
  // reference, see that instead of a stale pointer.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  auto at = [&](int x0) { return pumpUntil([&] { return origin(window) == std::pair(x0, 0); }); };
  EXPECT_TRUE(at(0));
  ASSERT_TRUE(pumpUntil(
      [&] { return s.players().status(id).phase == playback::PlayerStatus::Phase::running; }));

  s.screens().moveAssignment(id, right);
  // The display key must have changed when the call returns; the window's position and the request
  // to the server may follow later and are waited for.
  EXPECT_EQ(s.players().window(id)->displayKey(), right.key);
  EXPECT_TRUE(at(1280));
  ASSERT_TRUE(pumpUntil([&] { return !server.requestsTo("PATCH", "/api/devices/" + id).empty(); }));
  EXPECT_EQ(server.requestsTo("PATCH", "/api/devices/" + id).back().json()["orientation"],
            "landscape");

  run(s.screens().deleteScreen(id));
  EXPECT_TRUE(s.config->assignments.empty());
  EXPECT_TRUE(s.players().windows().empty());
  // A destroyed widget (null) and one that is merely unmapped both count as gone; null is tested
  // first because origin() needs a widget.
  EXPECT_TRUE(pumpUntil([&] { return !window || !origin(window); }));
  // The weak pointer is the address of a local variable: a widget that outlives the test would
  // later write null into a dead stack frame.
  if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
}

}  // namespace
