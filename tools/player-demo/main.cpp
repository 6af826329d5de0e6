// Player windows without the whole application: one full-screen player per monitor, from the
// demo server (or another player base given as the argument), until interrupted.

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "RunUntilInterrupted.h"
#include "async/Runtime.h"
#include "async/Spawn.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "platform/AppPaths.h"
#include "platform/MemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/x11/Screens.h"
#include "playback/DesktopPlayers.h"
#include "playback/GtkPlayerShell.h"
#include "playback/LocalVideos.h"
#include "playback/PlayerManager.h"

// Turns each monitor reading into an assignment with a player address and hands the set to a
// PlayerManager, then blocks in the GLib main loop. The key made for a monitor ties its target to
// its entry in the screens map. Once a signal ends the loop, an empty set is applied and the log
// flushed while the manager still exists.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The final 0 keeps a GDK_BACKEND already in the environment; gtk_init reads the variable, so
  // this must come first.
  setenv("GDK_BACKEND", "x11", 0);
  async::initMainThread();
  gtk_init(&argc, &argv);
  std::string base = argc > 1 ? argv[1] : "http://127.0.0.1:8787";
  while (!base.empty() && base.back() == '/') base.pop_back();

  auto& videos = playback::LocalVideos::shared();
  videos.setRenderMax(1080);
  // The demo account's screen "EING4NG" and its device key; further monitors get screens of
  // their own ("DEMO2", "DEMO3" ...), which the demo server's player page shows as well.
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  core::Keychain keychain(secrets);
  auto save = keychain.save("device-key-eingang", core::Keychain::deviceKey("EING4NG"));
  // The task is a parameter, not a capture: parameters live in the coroutine frame, while captures
  // would die with this temporary lambda.
  async::spawn([](async::Task<bool> task) -> async::Task<void> {
    co_await std::move(task);
  }(std::move(save)));

  playback::PlayerManagerEnvironment env;
  auto webData = platform::appFolder() / "Webdaten";
  env.player =
      playback::desktopPlayerEnvironment(videos, platform::UserDefaults::standard(), webData);
  // A plain pointer to a local, so keychain must stay declared before manager to outlive it.
  env.keychain = &keychain;
  env.websiteData = webData;
  env.videosJSON = [&videos] { return videos.videosJSON(); };
  env.keepDisplaysAwake = playback::keepDisplaysAwake;
  playback::PlayerManager manager(std::move(env));
  manager.setAPIBase(base);

  std::vector<playback::PlayerManager::Target> targets;
  std::map<std::string, playback::PlayerScreen> screens;
  int n = 0;
  for (const auto& reading : platform::x11::readScreens()) {
    ++n;
    std::string key = "monitor-" + std::to_string(n);
    std::string code = n == 1 ? "EING4NG" : "DEMO" + std::to_string(n);
    core::Assignment a;
    a.displayKey = key;
    a.deviceID = "demo-" + std::to_string(n);
    a.deviceCode = code;
    a.name = n == 1 ? "Eingang" : "Demo " + std::to_string(n);
    targets.push_back({a, base + "/screen/" + code + "?video=0"});
    screens[key] = playback::playerScreen(reading.screen, reading.name);
  }
  std::printf("%d Player für %s – beenden mit Strg+C\n", n, base.c_str());
  // Piped output is buffered, and the loop below would hold the message back until exit.
  std::fflush(stdout);
  manager.applyTargets(targets, screens);

  tools::runUntilInterrupted();
  manager.applyTargets({}, {});
  core::Log::shared().flush(std::chrono::seconds(2));
  return 0;
}
