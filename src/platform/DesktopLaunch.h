#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "async/Task.h"

namespace platform {

// Starting things of the desktop without a shell: applications by their desktop entry, and the
// file manager.

// Whether the desktop entry with this ID ("gnome-display-panel.desktop") is installed. Any
// thread.
bool desktopAppInstalled(const std::string& desktopID);

// Starts the application of that desktop entry. None on success, else why it did not start
// (not installed, or the system's error text). Main thread.
std::optional<std::string> launchDesktopApp(const std::string& desktopID);

// Shows `file` selected in the desktop's file manager (the FileManager1 service on the
// session bus); without one, opens its folder with the default handler. None on success, else
// why neither worked. Main thread; never blocks the main loop.
async::Task<std::optional<std::string>> showInFileManager(std::filesystem::path file);

// Opens `uri` with the desktop's default handler for its scheme (the browser for https), through
// GIO, never a shell. None on success, else the system's error text. Main thread; never blocks
// the main loop.
async::Task<std::optional<std::string>> openWithDefault(std::string uri);

}  // namespace platform
