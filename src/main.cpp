#include <csignal>

#include <glib-unix.h>
#include <glib.h>

#include "async/Runtime.h"
#include "async/Spawn.h"
#include "core/Log.h"
#include "core/ServerBase.h"
#include "platform/BuildConfig.h"
#include "platform/DescriptorLimit.h"
#include "platform/UserDefaults.h"

namespace {
GMainLoop* gLoop = nullptr;

gboolean onTerminate(gpointer) {
  core::logInfo("Anwendung beendet (Signal)");
  if (gLoop) g_main_loop_quit(gLoop);
  return G_SOURCE_REMOVE;
}
}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  platform::raiseDescriptorLimit();
  async::initMainThread();
  async::setErrorReporter([](const std::string& message) { core::logError(message); });
  core::logInfo(std::string("Anwendung gestartet · Version ") + platform::build::kVersion +
                " · Server " + core::serverBaseText(platform::UserDefaults::standard()));

  gLoop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, onTerminate, nullptr);
  g_unix_signal_add(SIGINT, onTerminate, nullptr);
  g_main_loop_run(gLoop);
  g_main_loop_unref(gLoop);
  // Tasks, timers and workers end before the log, which is shut down last: what it cannot
  // write within 2 s is dropped, so a hanging disk or threads still logging never hold the exit.
  async::shutdown();
  core::Log::shared().shutdown(std::chrono::seconds(2));
  return 0;
}
