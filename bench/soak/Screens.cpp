/*
 * Runs the application state once in this process to sign in and create the wanted screens, then
 * marks the setup as done in the stored config. Settings are written before the state is built,
 * and the config file is edited only after the state is gone. Each step that fails throws with its
 * reason, so a returned list holds exactly the displays that got a screen.
 */
#include "soak/Screens.h"

#include <chrono>
#include <stdexcept>

#include <gtk/gtk.h>

#include "NoKiosk.h"
#include "app/AppEnvironment.h"
#include "app/AppState.h"
#include "async/Runtime.h"
#include "core/ConfigStore.h"
#include "playback/FakePlayers.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace soak {

using namespace std::chrono_literals;

std::vector<core::DisplayInfo> prepareScreens(const ScreensWanted& wanted) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("GTK startet nicht");
  auto& defaults = platform::UserDefaults::standard();
  defaults.set("serverURL", wanted.server);
  defaults.setBool("playerInBrowser", wanted.inBrowser);

  // The setup's own log, so the program's log holds only the program.
  testsupport::TempDir logFolder;
  core::Log log(logFolder.path());
  testsupport::FakeWorld world;
  std::vector<core::DisplayInfo> chosen;
  {
    // The state lives only in this block, so the load and save at the end do not compete with a
    // running state that holds its own config.
    auto env = app::desktopEnvironment();
    env.log = &log;
    env.player = world.environment(log);
    env.keepDisplaysAwake = nullptr;
    env.watchNetwork = false;
    env.kiosk = std::make_unique<bench::NoKiosk>();
    env.modelEngine = nullptr;
    app::AppState state(std::move(env));
    state.start();
    // Signing in waits until the keyring has been read and the stored sign-in is settled one way
    // or the other, for at most 60 seconds.
    if (!testsupport::runLoopUntil(
            [&] {
              return state.keyringRead() &&
                     state.session().auth.get() != app::AppState::Auth::unknown;
            },
            60s)) {
      throw std::runtime_error("Anmeldestand nicht ermittelt");
    }
    if (auto error =
            testsupport::runTask(state.session().signIn(wanted.email, wanted.password), 60s)) {
      throw std::runtime_error("Anmeldung gescheitert: " + *error);
    }
    const auto displays = state.displays().list.get();
    if (static_cast<int>(displays.size()) < wanted.players) {
      throw std::runtime_error("Zu wenige Anzeigen: " + std::to_string(displays.size()));
    }
    for (int i = 0; i < wanted.players; ++i) {
      const auto& display = displays[static_cast<std::size_t>(i)];
      testsupport::runTask(
          state.screens().createScreen(display, "Dauerlauf " + std::to_string(i + 1)), 60s);
      // Success is judged by the number of assignments, which must be 1 after the first screen and
      // 2 after the second. The config must therefore start without screens: one left from earlier
      // would make the first check throw.
      if (state.config->assignments.size() != static_cast<std::size_t>(i + 1)) {
        throw std::runtime_error("Bildschirm nicht angelegt: " +
                                 state.notice.get().value_or("ohne Meldung"));
      }
      chosen.push_back(display);
    }
  }
  async::drainMainLoop();
  core::ConfigStore store(core::ConfigStore::defaultFolder(), log);
  auto config = store.load();
  config.setupDone = true;
  // Only switches rendering on; a stored true stays when it is not wanted.
  if (wanted.renderVideos) config.renderVideos = true;
  store.save(config);
  return chosen;
}

}  // namespace soak
