#pragma once

// Shared by the players' gui tests: real web views against the fake server, with the window's
// timers on a manual clock and WebKit on the real main loop.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "async/Clock.h"
#include "core/Log.h"
#include "platform/UserDefaults.h"
#include "playback/DesktopPlayers.h"
#include "playback/GtkPlayerShell.h"
#include "playback/LocalVideos.h"
#include "playback/PageScript.h"
#include "playback/PlayerWindow.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace testsupport {

// Runs the main loop until `done` holds or `timeout` of real time passed; returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kPatience) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

inline void pumpFor(std::chrono::milliseconds d) {
  pumpUntil([] { return false; }, d);
}

// The desktop environment of the players, remembering each screen's latest web view and
// window so a test can look into them.
struct RecordingPlayers {
  std::map<std::string, WebKitWebView*> views;
  std::map<std::string, playback::GtkPlayerShell*> shells;  // by window title

  playback::PlayerEnvironment environment(playback::LocalVideos& videos,
                                          platform::UserDefaults& defaults,
                                          const std::filesystem::path& websiteData,
                                          core::Log& log) {
    // Native playback keeps its files beside the website data, as in the application folder.
    auto env = playback::desktopPlayerEnvironment(videos, defaults, websiteData,
                                                  websiteData.parent_path());
    env.log = &log;
    auto makeSurface = env.makeSurface;
    env.makeSurface = [this, makeSurface](const std::string& id, platform::web::WebEvents e) {
      auto surface = makeSurface(id, std::move(e));
      views[id] = WEBKIT_WEB_VIEW(surface->widget());
      return surface;
    };
    env.makeShell = [this](const playback::PlayerScreen& screen, const std::string& title,
                           bool kiosk) {
      auto shell = std::make_unique<playback::GtkPlayerShell>(screen, title, kiosk);
      shells[title] = shell.get();
      return shell;
    };
    return env;
  }
};

// What a player window test stands on: the windows' timers on a manual clock, a folder for
// the log, the local videos, the user defaults and the website data, the fake server and the
// recording desktop environment.
struct PlayerGuiWorld {
  // Opens the window of `a` on a display of `width` × `height` at the origin, for the fake
  // server's player page of the assignment's device code.
  std::shared_ptr<playback::PlayerWindow> openPlayer(const core::Assignment& a,
                                                     std::optional<std::string> key, int width,
                                                     int height) {
    auto env = players.environment(videos, defaults, folder.path() / "Webdaten", log);
    playback::PlayerScreen screen{"Xvfb", {0, 0, width, height}, 1, {}};
    return playback::PlayerWindow::open(env, a, server.base() + "/screen/" + a.deviceCode,
                                        std::move(key), screen, false, server.base());
  }

  async::ManualClock clock;
  async::ScopedClock scoped{clock};
  TempDir folder;
  core::Log log{folder.path() / "log"};
  FakeServer server;
  playback::LocalVideos videos{folder.path() / "Seitenvideos"};
  platform::UserDefaults defaults{folder.path() / "einstellungen.ini"};
  RecordingPlayers players;
};

}  // namespace testsupport
