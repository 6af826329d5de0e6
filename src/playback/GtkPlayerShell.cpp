/*
 * Builds and steers one undecorated GTK window per player. The constructor prepares the window
 * hidden, with a black overlay as its only child, then applies the stacking and the position;
 * `orderFront` is what shows it. The web view becomes the overlay's main child and the stage an
 * overlay child above it, and either can be exchanged while the window lives. `close` merely hides
 * the window, so it can be shown again until the destructor destroys it.
 */
#include "playback/GtkPlayerShell.h"

#include <gtk/gtk.h>

namespace playback {
namespace {

// One provider serves all widgets and lives to the end of the process. Added to a widget's own
// style context it styles that widget alone, not its children, so window and overlay each need the
// call.
void paintBlack(GtkWidget* widget) {
  static GtkCssProvider* black = [] {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, "* { background-color: #000; }", -1, nullptr);
    return provider;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(black),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The monitor's number on its display, for the full-screen request; -1 when unknown.
int monitorNumber(GdkMonitor* monitor) {
  if (!monitor) return -1;
  GdkDisplay* display = gdk_monitor_get_display(monitor);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return -1;
}

}  // namespace

PlayerScreen playerScreen(const platform::x11::Screen& screen, std::string name) {
  PlayerScreen out;
  out.name = std::move(name);
  out.monitor = screen;
  if (GdkMonitor* monitor = screen.monitor()) {
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    out.frame = {r.x, r.y, r.width, r.height};
    out.scale = gdk_monitor_get_scale_factor(monitor);
  }
  return out;
}

GtkPlayerShell::GtkPlayerShell(const PlayerScreen& screen, const std::string& title, bool kiosk) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, title.c_str());
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_resizable(w, TRUE);
  gtk_window_stick(w);
  paintBlack(window_);
  overlay_ = gtk_overlay_new();
  paintBlack(overlay_);
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  // Showing the window later does not show its children, so the overlay is made visible here.
  gtk_widget_show(overlay_);
  setKiosk(kiosk);
  place(screen);
}

// Destroying the toplevel also destroys the web and stage widgets still inside; an owner that
// wants to keep one must take it out first by setting null.
GtkPlayerShell::~GtkPlayerShell() {
  if (window_) gtk_widget_destroy(window_);
}

// The overlay has room for one main child, so the old view leaves before the new one enters.
// Removal drops the container's reference; a widget that is to survive it needs another holder.
void GtkPlayerShell::setWebWidget(GtkWidget* web) {
  if (web_ == web) return;
  if (web_) gtk_container_remove(GTK_CONTAINER(overlay_), web_);
  web_ = web;
  if (!web_) return;
  // GTK refuses to add a widget that still has a parent.
  if (GtkWidget* parent = gtk_widget_get_parent(web_)) {
    gtk_container_remove(GTK_CONTAINER(parent), web_);
  }
  gtk_container_add(GTK_CONTAINER(overlay_), web_);
  gtk_widget_show(web_);
}

void GtkPlayerShell::setStageWidget(GtkWidget* stage) {
  if (stage_) gtk_container_remove(GTK_CONTAINER(overlay_), stage_);
  stage_ = stage;
  if (!stage_) return;
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), stage_);
  // Applies the last wish from `setStageVisible`, which may have come before there was a stage;
  // without one the stage starts hidden.
  gtk_widget_set_visible(stage_, stageVisible_);
}

void GtkPlayerShell::setStageVisible(bool visible) {
  stageVisible_ = visible;
  if (stage_) gtk_widget_set_visible(stage_, visible);
}

void GtkPlayerShell::place(const PlayerScreen& screen) {
  GtkWindow* w = GTK_WINDOW(window_);
  const auto& f = screen.frame;
  gtk_window_set_default_size(w, f.width, f.height);
  // Comes before the resize because GTK does not shrink a window below its content's request:
  // moving from 3840 x 2160 to 1920 x 1080 would otherwise keep the old size.
  gtk_widget_set_size_request(overlay_, f.width, f.height);
  gtk_window_move(w, f.x, f.y);
  gtk_window_resize(w, f.width, f.height);
  int number = monitorNumber(screen.monitor.monitor());
  // With an unknown monitor the window relies on the move and resize above alone.
  if (number >= 0) {
    gtk_window_fullscreen_on_monitor(w, gtk_window_get_screen(w), number);
  }
}

// Tells whether the window has been shown and not hidden since, not whether other windows cover
// it.
bool GtkPlayerShell::visible() const { return gtk_widget_get_visible(window_); }

void GtkPlayerShell::orderFront() {
  gtk_widget_show(window_);
  // The GdkWindow exists only once the widget is realized, which showing the toplevel brings
  // about, so the raise has to come second.
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
}

// Sets both hints every time, so a switch of mode leaves no trace of the previous one: kiosk
// clears "below" and sets "above", and the reverse.
void GtkPlayerShell::setKiosk(bool kiosk) {
  gtk_window_set_keep_below(GTK_WINDOW(window_), !kiosk);
  gtk_window_set_keep_above(GTK_WINDOW(window_), kiosk);
}

void GtkPlayerShell::close() { gtk_widget_hide(window_); }

}  // namespace playback
