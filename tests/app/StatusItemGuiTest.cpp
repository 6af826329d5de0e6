#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <sys/wait.h>

#include "app/StatusItem.h"
#include "support/LiveWidgets.h"
#include "support/RunTask.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"

// Xlib's macros clash with GoogleTest's names: included last.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

namespace {

// An XEmbed tray (trayer, as on a plain desktop without an indicator area) on the test's own
// X server; ready once it owns the tray selection.
class PrivateTray {
 public:
  PrivateTray() {
    const char* argv[] = {"trayer", "--expand", "true", "--widthtype", "request", nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, &error)) {
      std::string message = error->message;
      g_clear_error(&error);
      throw std::runtime_error("trayer startet nicht: " + message);
    }
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Atom tray = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
    ready_ = testsupport::pumpUntil([&] { return XGetSelectionOwner(x, tray) != 0; });
  }
  ~PrivateTray() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  PrivateTray(const PrivateTray&) = delete;
  PrivateTray& operator=(const PrivateTray&) = delete;
  bool ready() const { return ready_; }

 private:
  GPid pid_ = 0;
  bool ready_ = false;
};

// The tray icon's window, once a tray has taken it in.
GtkPlug* embeddedTrayIcon() {
  GList* windows = gtk_window_list_toplevels();
  GtkPlug* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    if (GTK_IS_PLUG(w->data) && gtk_plug_get_embedded(GTK_PLUG(w->data))) {
      found = GTK_PLUG(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

void countCritical(const gchar*, GLogLevelFlags, const gchar* message, gpointer count) {
  ADD_FAILURE() << message;
  ++*static_cast<int*>(count);
}

app::StatusMenuItem entry(const std::string& title) {
  return {app::StatusMenuItem::Kind::item, title, true, app::StatusAction::openManager, ""};
}

// The menu is rebuilt whenever a screen's state changes (a player recovering and running
// again after every fault): the entries it replaces must go with it.
TEST(StatusItemGuiTest, RebuildsKeepOnlyTheEntriesShown) {
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  app::StatusItem item({}, [](const app::StatusMenuItem&) {});
  testsupport::LiveWidgets live;  // ends before the item
  int shown = 0;
  for (int i = 0; i < 200; ++i) {
    item.update({entry("1  Eingang — " + std::string(i % 2 ? "Aktiv" : "Wiedergabefehler")),
                 {app::StatusMenuItem::Kind::separator, "", false, {}, ""},
                 entry("Beenden")});
    shown = live.track(item.menu());
  }
  EXPECT_GT(shown, 3);  // the menu, its three entries and their labels
  EXPECT_EQ(live.alive(), static_cast<std::size_t>(shown));
}

// Without an indicator area the item stands in the XEmbed tray: it is taken in, hides with
// the kiosk, and starts without a critical message from GTK.
TEST(StatusItemGuiTest, StandsInAnXEmbedTrayAndHidesWithTheKiosk) {
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  PrivateTray tray;
  ASSERT_TRUE(tray.ready()) << "trayer übernahm den Infobereich nicht";
  int criticals = 0;
  const auto flags = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
  guint gdk = g_log_set_handler("Gdk", flags, countCritical, &criticals);
  guint gtk = g_log_set_handler("Gtk", flags, countCritical, &criticals);
  // A real picture: the icon's window then asks the tray for a new size while it is shown.
  testsupport::TempDir folder;
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
  gdk_pixbuf_fill(picture, 0x2060c0ff);
  ASSERT_TRUE(
      gdk_pixbuf_save(picture, (folder.path() / "probe.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(picture);
  {
    app::StatusItem item({folder.path(), "probe"}, [](const app::StatusMenuItem&) {});
    item.update({entry("Beenden")});
    EXPECT_TRUE(testsupport::pumpUntil([] { return embeddedTrayIcon() != nullptr; }))
        << "das Symbol erschien nicht im Infobereich";
    item.setVisible(false);
    EXPECT_TRUE(testsupport::pumpUntil([] {
      GtkPlug* icon = embeddedTrayIcon();
      return !icon || !gtk_widget_get_visible(GTK_WIDGET(icon));
    }));
    item.setVisible(true);
    EXPECT_TRUE(testsupport::pumpUntil([] {
      GtkPlug* icon = embeddedTrayIcon();
      return icon && gtk_widget_get_visible(GTK_WIDGET(icon));
    }));
  }
  g_log_remove_handler("Gdk", gdk);
  g_log_remove_handler("Gtk", gtk);
  EXPECT_EQ(criticals, 0);
}

// In a real XEmbed tray, which announces no colours, the icon's window shows the lime mark
// written beside the symbolic one (as the program writes both), not a black symbol that a dark
// panel swallows.
TEST(StatusItemGuiTest, TheTrayIconShowsTheLimeMark) {
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  PrivateTray tray;
  ASSERT_TRUE(tray.ready()) << "trayer übernahm den Infobereich nicht";
  testsupport::TempDir folder;
  const std::filesystem::path kit = std::filesystem::path(VISTARO_SOURCE_DIR) / "resources/kit";
  std::filesystem::copy_file(kit / "icons/vistaro-logomark-symbolic.svg",
                             folder / "vistaro-logomark-symbolic.svg");
  std::filesystem::copy_file(kit / "images/LogoMark.svg", folder / "vistaro-logomark.svg");
  app::StatusItem item({folder.path(), "vistaro-logomark-symbolic"},
                       [](const app::StatusMenuItem&) {});
  item.update({entry("Beenden")});
  GtkPlug* icon = nullptr;
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    icon = embeddedTrayIcon();
    return icon && gtk_widget_get_mapped(GTK_WIDGET(icon)) &&
           gtk_widget_get_allocated_width(GTK_WIDGET(icon)) >= 16;
  })) << "das Symbol erschien nicht im Infobereich";
  // The mark's pixels, read back from the X server.
  constexpr testsupport::Rgb kLime{200, 250, 54};
  double lime = 0;
  std::optional<testsupport::Screenshot> shot;
  testsupport::pumpUntil([&] {
    shot = testsupport::Screenshot::of(*Glib::wrap(GTK_WIDGET(icon)));
    if (!shot) return false;
    lime = shot->share(0, 0, shot->width(), shot->height(), kLime, 40);
    return lime > 0.05;
  });
  EXPECT_GT(lime, 0.05) << "das Symbol zeigt die Marke nicht";
}

}  // namespace
