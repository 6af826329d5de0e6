#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The command-line option that the autostart entry adds, so that the program can tell a
// launch at login from a launch by hand.
inline constexpr const char* kLoginLaunchOption = "--at-login";

// The application's XDG autostart entry: the user's config folder + "autostart" +
// "de.quorvel.Vistaro.desktop".
std::filesystem::path autostartEntryPath();

// The running program's own file (/proc/self/exe).
std::filesystem::path executablePath();

// Whether the entry starts the program at login: it exists and is a desktop entry, it is not
// `Hidden`, and `X-GNOME-Autostart-enabled` is not false (the desktop's own switch).
bool autostartEnabled(const std::filesystem::path& entry = autostartEntryPath());

// Writes the entry for `program` (started with the login-launch option) or, for off, removes
// it. Throws std::runtime_error with a German description when the file cannot be written or
// removed; the earlier file then stays as it was.
void setAutostartEntry(bool on, const std::filesystem::path& program = executablePath(),
                       const std::filesystem::path& entry = autostartEntryPath());

// `argument` quoted for the Exec line of a desktop entry (before the key file's own escaping).
std::string desktopExecArgument(const std::string& argument);

}  // namespace platform
