#pragma once

#include <string>

typedef struct _AppIndicator AppIndicator;

namespace platform {

// A new application indicator (full reference) whose stand-in tray icon, on a desktop
// without an indicator area, is built here rather than by the indicator library: the
// library renames its tray icon after showing it, which makes GTK tear the icon's window
// down while a resize is pending and report a critical error on every start.
// The tray icon shows the full-colour variant of a symbolic icon where the icon theme has one
// (see `trayIconName`): an XEmbed tray that announces no colours makes GTK draw a symbolic icon
// black, which vanishes on a dark panel.
AppIndicator* newStatusIndicator(const char* id, const char* iconName);

// The name of the full-colour variant of an icon: `iconName` without its "-symbolic" ending.
std::string trayIconName(const std::string& iconName);

}  // namespace platform
