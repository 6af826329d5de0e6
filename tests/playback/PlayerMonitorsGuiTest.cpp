// Two displays on Xorg with the dummy driver: the player manager opens one full-screen player
// per assigned screen on its own monitor, keeps the displays awake while they run, and the
// players recover from an ended web process and from a server error.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "platform/MemorySecretStore.h"
#include "platform/x11/DisplaySleep.h"
#include "platform/x11/Screens.h"
#include "playback/FakePlayers.h"
#include "playback/PlayerGui.h"
#include "playback/PlayerManager.h"
#include "support/FakeServer.h"
#include "support/TempDir.h"
#include "support/XorgDisplay.h"

namespace {

using namespace std::chrono_literals;
using playback::PlayerManager;
using Phase = playback::PlayerStatus::Phase;
using testsupport::logCount;
using testsupport::pumpFor;
using testsupport::pumpUntil;

// The binary runs against its own Xorg, so that RandR shows two outputs.
testsupport::XorgDisplay* env = testsupport::XorgDisplay::install();

int monitorCount() { return gdk_display_get_n_monitors(gdk_display_get_default()); }

PlayerManager::Target target(const std::string& id, const std::string& code,
                             const std::string& display, const std::string& base) {
  core::Assignment a;
  a.displayKey = display;
  a.deviceID = id;
  a.deviceCode = code;
  a.name = "Bildschirm " + code;
  return {a, base + "/screen/" + code};
}

TEST(PlayerMonitorsGui, TwoScreensPlayFullScreenOnTheirOwnMonitorsAndRecover) {
  if (!env->server) GTEST_SKIP() << "Xorg mit Dummy-Treiber nicht verfügbar: " << env->error;
  auto& x = *env->server;
  x.place("DUMMY0", 1280, 720, 0, 0);
  x.place("DUMMY1", 1024, 768, 1280, 0);
  ASSERT_TRUE(pumpUntil([] { return monitorCount() == 2; }));
  pumpFor(200ms);

  async::ManualClock clock;
  async::ScopedClock scoped(clock);
  testsupport::TempDir folder;
  core::Log log(folder.path() / "log");
  testsupport::FakeServer server;
  playback::LocalVideos videos(folder.path() / "Seitenvideos");
  platform::UserDefaults defaults(folder.path() / "einstellungen.ini");
  testsupport::RecordingPlayers players;
  core::Keychain keychain(std::make_shared<platform::MemorySecretStore>(), log);

  std::map<std::string, playback::PlayerScreen> screens;
  for (const auto& reading : platform::x11::readScreens()) {
    screens[reading.x == 0 ? "links" : "rechts"] =
        playback::playerScreen(reading.screen, reading.name);
  }
  ASSERT_EQ(screens.size(), 2u);

  // Neither Xvfb nor the dummy driver offers DPMS; where a server does, the players switch it
  // off while they run and back on after the last one closed.
  bool dpmsBefore = platform::x11::dpmsEnabled();
  playback::PlayerManagerEnvironment managerEnv;
  managerEnv.player = players.environment(videos, defaults, folder.path() / "Webdaten", log);
  managerEnv.keychain = &keychain;
  managerEnv.websiteData = folder.path() / "Webdaten";
  managerEnv.keepDisplaysAwake = playback::keepDisplaysAwake;
  managerEnv.watchNetwork = false;
  PlayerManager manager(std::move(managerEnv));

  const std::string idA = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string idB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  manager.applyTargets({target(idA, "LINKS", "links", server.base()),
                        target(idB, "RECHTS", "rechts", server.base())},
                       screens);
  ASSERT_TRUE(pumpUntil([&] { return manager.windows().size() == 1; }));
  clock.advance(PlayerManager::kOpenInterval);
  ASSERT_TRUE(pumpUntil([&] { return manager.windows().size() == 2; }));
  auto running = [&](const std::string& id) { return manager.status(id).phase == Phase::running; };
  ASSERT_TRUE(pumpUntil([&] { return running(idA) && running(idB); }));
  EXPECT_FALSE(platform::x11::dpmsEnabled());

  struct Expected {
    const char* title;
    int x, width, height;
  } expected[] = {{"QUORVEL · Bildschirm LINKS", 0, 1280, 720},
                  {"QUORVEL · Bildschirm RECHTS", 1280, 1024, 768}};
  for (const auto& e : expected) {
    GtkWidget* window = players.shells.at(e.title)->window();
    ASSERT_TRUE(pumpUntil(
        [&] {
          GdkWindow* gdk = gtk_widget_get_window(window);
          if (!gdk) return false;
          int x = 0, y = 0;
          gdk_window_get_origin(gdk, &x, &y);
          return x == e.x && y == 0 && gdk_window_get_width(gdk) == e.width &&
                 gdk_window_get_height(gdk) == e.height;
        },
        5s))
        << e.title;
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(window)));
    EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(window)));
  }

  // A killed web process comes back after the first delay.
  webkit_web_view_terminate_web_process(players.views.at(idA));
  ASSERT_TRUE(pumpUntil([&] {
    return logCount(log,
                    "Bildschirm LINKS (LINKS): Webprozess unerwartet beendet – erneuter "
                    "Versuch in 3 s") == 1;
  }));
  clock.advance(3s);
  ASSERT_TRUE(pumpUntil([&] { return running(idA); }));

  // So does a server error.
  server.script("GET", "/screen/RECHTS", {500, "kaputt", "text/plain"});
  manager.window(idB)->reload("manuell");
  ASSERT_TRUE(pumpUntil([&] {
    return logCount(log, "QUORVEL-Server meldet HTTP-Fehler 500 – erneuter Versuch in 3 s") == 1;
  }));
  clock.advance(3s);
  ASSERT_TRUE(pumpUntil([&] { return running(idB); }));
  EXPECT_EQ(manager.status(idB).recoveries, 1);

  manager.applyTargets({}, {});
  EXPECT_TRUE(manager.windows().empty());
  EXPECT_EQ(platform::x11::dpmsEnabled(), dpmsBefore);
}

}  // namespace
