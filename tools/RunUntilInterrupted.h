#pragma once

#include <csignal>

#include <glib-unix.h>
#include <glib.h>

namespace tools {

// Runs the main loop until the program gets SIGINT (Ctrl+C) or SIGTERM.
inline void runUntilInterrupted() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  unsigned interrupt = g_unix_signal_add(SIGINT, quit, loop);
  unsigned terminate = g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_source_remove(interrupt);
  g_source_remove(terminate);
  g_main_loop_unref(loop);
}

}  // namespace tools
