#include <chrono>
#include <csignal>

#include <glib.h>

#include "app/Application.h"
#include "app/MainWindowDecision.h"
#include "async/Runtime.h"
#include "async/Spawn.h"
#include "core/ConfigStore.h"
#include "core/Log.h"
#include "core/ServerBase.h"
#include "platform/BuildConfig.h"
#include "platform/DescriptorLimit.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Theme.h"
#include "ui/shell/ShellStyle.h"

int main(int argc, char** argv) {
  // Display identity, the unlock hot key, cursor hiding and window stacking need X11; under
  // Wayland the program runs through XWayland.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  std::signal(SIGPIPE, SIG_IGN);
  platform::raiseDescriptorLimit();
  async::initMainThread();
  async::setErrorReporter([](const std::string& message) { core::logError(message); });

  int status = 0;
  bool instance = false;
  {
    app::Application application({
        .resources = ui::kit::Theme::resourceFolder(),
        .prepare =
            [] {
              ui::kit::Theme::registerFonts();
              ui::shell::installShellStyle();
            },
        .root = {},
        .unlock = {},
    });
    application.onLaunch = [&application] {
      core::logInfo(std::string("Anwendung gestartet · Version ") + platform::build::kVersion +
                    " · Server " + core::serverBaseText(platform::UserDefaults::standard()));
      core::ConfigStore store(core::ConfigStore::defaultFolder());
      auto config = store.load();
      return app::opensMainWindowAtLaunch(
          {application.launchedAtLogin(), config.setupDone, config.kioskEnabled, false});
    };
    status = application.run(argc, argv);
    instance = application.ranAsInstance();
  }
  // A launch that handed over to the running instance never touched the log.
  if (!instance) return status;
  // Tasks, timers and workers end before the log, which is shut down last: what it cannot
  // write within 2 s is dropped, so a hanging disk or threads still logging never hold the exit.
  async::shutdown();
  core::logInfo("Anwendung beendet");
  core::Log::shared().shutdown(std::chrono::seconds(2));
  return status;
}
