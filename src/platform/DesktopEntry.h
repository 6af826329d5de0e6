#pragma once

#include <filesystem>

namespace platform {

// Installs the application's desktop entry (menus, the "quorvel-vt" scheme handler) and its
// icon into the user's data folder ("applications", "icons/hicolor/scalable/apps"), from the
// resource folder's "de.quorvel.Vistaro.desktop" and "de.quorvel.Vistaro.svg", with the Exec
// line pointing at `program`. Files already up to date are left alone, so this runs at every
// start and repairs an entry whose program moved. Returns false when a file could not be
// written; nothing is thrown.
bool installDesktopEntry(const std::filesystem::path& resources,
                         const std::filesystem::path& program,
                         const std::filesystem::path& dataFolder = {});

}  // namespace platform
