#include "platform/StatusIndicator.h"

#include <string_view>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace {

struct VistaroIndicator {
  AppIndicator parent;
};

struct VistaroIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(VistaroIndicator, vistaro_indicator, APP_INDICATOR_TYPE)

// GtkStatusIcon is the only way to reach an XEmbed tray from GTK 3.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The folder of the indicator's icon joins the icon theme's search path once.
void addIconFolder(const char* folder) {
  if (!folder || !*folder) return;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool known = false;
  for (gint i = 0; i < count && !known; ++i) known = g_strcmp0(path[i], folder) == 0;
  g_strfreev(path);
  if (!known) gtk_icon_theme_append_search_path(theme, folder);
}

// The tray icon follows the indicator's icon and status: hidden while passive.
void follow(AppIndicator* indicator, GtkStatusIcon* icon) {
  addIconFolder(app_indicator_get_icon_theme_path(indicator));
  const bool shown = app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE;
  if (!shown) gtk_status_icon_set_visible(icon, FALSE);
  if (const char* name = app_indicator_get_icon(indicator)) {
    const std::string colour = platform::trayIconName(name);
    // A lookup, not `has_icon`: that one misses icons lying loose in a search-path folder.
    GtkIconInfo* found =
        gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), colour.c_str(), 16, {});
    const bool known = found != nullptr;
    if (found) g_object_unref(found);
    gtk_status_icon_set_from_icon_name(icon, known ? colour.c_str() : name);
  }
  if (shown) gtk_status_icon_set_visible(icon, TRUE);
}

void iconChanged(AppIndicator* indicator, gpointer icon) {
  follow(indicator, GTK_STATUS_ICON(icon));
}

void statusChanged(AppIndicator* indicator, const gchar*, gpointer icon) {
  follow(indicator, GTK_STATUS_ICON(icon));
}

// A click of either button opens the indicator's menu, as the indicator area does.
void openMenu(AppIndicator* indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator)) {
    gtk_menu_popup_at_pointer(menu, nullptr);
  }
}

void activated(GtkStatusIcon*, gpointer indicator) { openMenu(APP_INDICATOR(indicator)); }

void menuAsked(GtkStatusIcon*, guint, guint, gpointer indicator) {
  openMenu(APP_INDICATOR(indicator));
}

// The icon's window keeps GTK's default name and class (the program's), so it is never
// renamed once shown.
GtkStatusIcon* fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (const char* title = app_indicator_get_title(indicator)) {
    gtk_status_icon_set_title(icon, title);
  }
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(statusChanged), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(iconChanged), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON, G_CALLBACK(iconChanged),
                   icon);
  follow(indicator, icon);
  g_signal_connect(icon, "activate", G_CALLBACK(activated), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(menuAsked), indicator);
  return icon;
}

// An indicator area appeared (or the indicator goes): the tray icon goes.
void unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  g_signal_handlers_disconnect_by_data(icon, indicator);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void vistaro_indicator_class_init(VistaroIndicatorClass* type) {
  type->parent_class.fallback = fallback;
  type->parent_class.unfallback = unfallback;
}

void vistaro_indicator_init(VistaroIndicator*) {}

}  // namespace

namespace platform {

std::string trayIconName(const std::string& iconName) {
  constexpr std::string_view kSymbolic = "-symbolic";
  if (iconName.size() > kSymbolic.size() && iconName.ends_with(kSymbolic)) {
    return iconName.substr(0, iconName.size() - kSymbolic.size());
  }
  return iconName;
}

AppIndicator* newStatusIndicator(const char* id, const char* iconName) {
  return APP_INDICATOR(g_object_new(vistaro_indicator_get_type(), "id", id, "category",
                                    "ApplicationStatus", "icon-name", iconName, nullptr));
}

}  // namespace platform
