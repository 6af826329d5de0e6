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

// Makes the installed desktop entry (`installDesktopEntry`) the user's default handler of
// `x-scheme-handler/quorvel-vt`, so the browser hands the sign-in's callback address to this
// program. Does nothing when it already is; false when the entry is missing or the choice
// could not be stored. Main thread.
bool claimCallbackScheme(const std::filesystem::path& dataFolder = {});

}  // namespace platform
