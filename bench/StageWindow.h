#pragma once

// The main loop for a span, and a 1080p window around a player's widget, for benchmarks that
// play video beside their work.

#include <chrono>
#include <functional>

#include <glib.h>
#include <gtk/gtk.h>

namespace bench {

// Runs the main loop for `span` without blocking in it; `each` after every turn.
inline void runFor(std::chrono::steady_clock::duration span,
                   const std::function<void()>& each = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(500), true);
    if (each) each();
  }
}

// Shows `player` alone in a 1920×1080 window and lets it be drawn once.
inline GtkWidget* showInWindow(GtkWidget* player) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 1080);
  gtk_widget_set_size_request(player, 1920, 1080);
  gtk_container_add(GTK_CONTAINER(window), player);
  gtk_widget_show_all(window);
  runFor(std::chrono::milliseconds(500));
  return window;
}

}  // namespace bench
