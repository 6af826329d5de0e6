#pragma once

typedef struct _AppIndicator AppIndicator;

namespace platform {

// A new application indicator (full reference) whose stand-in tray icon, on a desktop
// without an indicator area, is built here rather than by the indicator library: the
// library renames its tray icon after showing it, which makes GTK tear the icon's window
// down while a resize is pending and report a critical error on every start.
AppIndicator* newStatusIndicator(const char* id, const char* iconName);

}  // namespace platform
