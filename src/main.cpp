#include <chrono>
#include <csignal>

#include <giomm/appinfo.h>
#include <glib.h>

#include "app/Application.h"
#include "app/Autostart.h"
#include "app/Kiosk.h"
#include "async/Runtime.h"
#include "async/Spawn.h"
#include "core/Log.h"
#include "platform/AppPaths.h"
#include "platform/DescriptorLimit.h"
#include "platform/FreeMemory.h"
#include "platform/MessageLanguage.h"
#include "platform/StatusIndicator.h"
#include "platform/x11/KioskDesktop.h"
#include "ui/displays/IdentifyCard.h"
#include "ui/kit/Images.h"
#include "ui/kit/Theme.h"
#include "ui/shell/BrowserSignIn.h"
#include "ui/shell/RootView.h"

namespace {

// The program's own environment with the desktop shell's parts.
app::AppEnvironment shellEnvironment() {
  auto env = app::desktopEnvironment();
  env.kiosk = std::make_unique<app::Kiosk>(platform::x11::makeKioskDesktop());
  env.identifyCard = ui::displays::makeIdentifyCard;
  env.autostartEnabled = app::autostartOn;
  env.setAutostart = [](bool on) { return app::setAutostart(on); };
  env.openAddress = [](const std::string& address) {
    try {
      Gio::AppInfo::launch_default_for_uri(address);
    } catch (const Glib::Error& error) {
      core::logError("Adresse konnte nicht geöffnet werden: " + std::string(error.what()));
    }
  };
  return env;
}

// The logo mark as the status item's monochrome icon: the desktop's panel loads icons by file,
// so it is written from the program's resources into the runtime folder.
std::optional<app::StatusIcon> statusIcon() {
  std::filesystem::path folder =
      std::filesystem::path(g_get_user_runtime_dir()) / platform::kAppId / "icons";
  auto name = ui::kit::exportIcon(ui::kit::Icon::logoMark, folder);
  if (!name) return std::nullopt;
  // Beside it the lime mark, which an XEmbed tray shows in its place.
  ui::kit::exportPicture(ui::kit::Picture::logoMark, folder, platform::trayIconName(*name));
  return app::StatusIcon{folder, *name};
}

}  // namespace

int main(int argc, char** argv) {
  platform::tuneAllocator();
  // The libraries' error texts reach the log: German, like everything else in it.
  platform::useGermanMessages();
  // Display identity, the unlock hot key, cursor hiding and window stacking
  // need X11; under Wayland the program runs through XWayland.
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
              ui::kit::Theme::install();
            },
        .environment = shellEnvironment,
        .root = [](app::AppState& state) -> std::unique_ptr<Gtk::Widget> {
          return std::make_unique<ui::shell::RootView>(state);
        },
        .unlock = ui::shell::makeUnlockView,
        .statusIcon = statusIcon,
        .opened = ui::shell::BrowserSignIn::deliver,
    });
    status = application.run(argc, argv);
    instance = application.ranAsInstance();
  }
  // A launch that handed over to the running instance never touched the log.
  if (!instance) return status;
  // Tasks, timers and workers end before the log, which is shut down last: what
  // it cannot write within 2 s is dropped, so a hanging disk or threads still
  // logging never hold the exit.
  async::shutdown();
  core::logInfo("Anwendung beendet");
  core::Log::shared().shutdown(std::chrono::seconds(2));
  return status;
}
