// vistaro-render-section: renders one section of a page video on a film page of its own, for
// the program that started it, which speaks to it in lines on its standard input and output.
// Its log lines go to that program's log.

#include <csignal>
#include <exception>
#include <string>

#include <glib.h>
#include <gtk/gtk.h>

#include "async/Runtime.h"
#include "async/Spawn.h"
#include "core/Log.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/FreeMemory.h"
#include "platform/process/Conversation.h"

int main(int argc, char** argv) {
  platform::tuneAllocator();
  g_setenv("GDK_BACKEND", "x11", TRUE);
  std::signal(SIGPIPE, SIG_IGN);
  // First: from here on nothing else the process prints can reach the renderer's lines.
  platform::process::ParentLink link;
  core::divertLog([&link](core::Log::Level level, std::string text) {
    link.send(pagevideo::PageVideoRenderer::sectionLogLine(core::levelText(level), text));
  });
  if (!gtk_init_check(&argc, &argv)) {
    link.send(R"({"ready": false, "reason": "keine Anzeige"})");
    return 1;
  }
  async::initMainThread();
  async::setErrorReporter([](const std::string& message) { core::logError(message); });

  int status = 1;
  bool done = false;
  auto serve = [](platform::process::ParentLink& link, int& status,
                  bool& done) -> async::Task<void> {
    try {
      status = co_await pagevideo::PageVideoRenderer::serveSection(link);
    } catch (const std::exception& e) {
      core::logError(std::string("Abschnitt-Helfer: ") + e.what());
    }
    done = true;
  };
  {
    async::ScopedTask task = async::spawn(serve(link, status, done));
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
  async::shutdown();
  // Nothing logs after this, and nothing may reach the link once it is gone.
  core::divertLog([](core::Log::Level, std::string) {});
  return status;
}
