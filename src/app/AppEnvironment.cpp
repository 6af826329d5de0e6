/*
 * Fills the application's environment with the real services of this desktop. Shared services such
 * as the log, defaults and videos are passed as plain pointers, while the secret store and model
 * engine are created here and held by the environment. Members not set here keep their defaults,
 * and a caller may replace others before building the state from it.
 */
#include "app/AppEnvironment.h"

#include "core/ConfigStore.h"
#include "diagnostics/HardwareProbe.h"
#include "models3d/ColmapEngine.h"
#include "platform/AppPaths.h"
#include "platform/AutoLogin.h"
#include "platform/BuildConfig.h"
#include "platform/DesktopLaunch.h"
#include "platform/LibsecretStore.h"
#include "playback/DesktopPlayers.h"

namespace app {

AppEnvironment desktopEnvironment() {
  AppEnvironment env;
  env.log = &core::Log::shared();
  env.defaults = &platform::UserDefaults::standard();
  env.secrets = std::make_shared<platform::LibsecretStore>();
  env.folder = core::ConfigStore::defaultFolder();
  // What a killed run left: its temporary files, and (in the store's own start-up) its
  // partial videos.
  platform::clearWorkFolder();
  env.videos = &playback::LocalVideos::shared();
  // Dereferences the videos and defaults, so both pointers must be set before this call.
  env.player =
      playback::desktopPlayerEnvironment(*env.videos, *env.defaults, env.folder / "Webdaten");
  // Set after the assignment above, which replaces the whole player environment.
  env.player.log = env.log;
  env.keepDisplaysAwake = playback::keepDisplaysAwake;
  env.scanDisplays = core::DisplayService::scan;
  env.hardwareSnapshot = [] { return diagnostics::takeHardwareSnapshot(); };
  env.autoLoginUser = [] { return platform::autoLoginUser(); };
  env.hasApplication = platform::desktopAppInstalled;
  env.openApplication = [](const std::string& desktopID) {
    // The closure returns nothing, so a failed launch shows only as a warning in the log.
    if (auto error = platform::launchDesktopApp(desktopID)) {
      core::logWarn("Anwendung " + desktopID + " konnte nicht geöffnet werden: " + *error);
    }
  };
  env.modelEngine = std::make_unique<models3d::PhotogrammetryCore::ColmapEngine>();
  env.version = platform::build::kVersion;
  return env;
}

}  // namespace app
