#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The automatic login of the display managers, read from their configuration files; nothing
// is ever written. Each parser reads the text of one file and answers what that file says:
// none when the file does not set it (then earlier files count), an empty text when it
// switches it off, otherwise the user's name. Unreadable text counts as not set.

// GDM ("custom.conf"): [daemon] AutomaticLoginEnable and AutomaticLogin.
std::optional<std::string> gdmAutoLogin(std::string_view text);
// LightDM ("lightdm.conf" and its ".conf.d" files): autologin-user in [Seat:*], [Seat:seat0]
// or the older [SeatDefaults].
std::optional<std::string> lightdmAutoLogin(std::string_view text);
// SDDM ("sddm.conf" and its ".conf.d" files): [Autologin] User.
std::optional<std::string> sddmAutoLogin(std::string_view text);

// The user the system logs in automatically, or none. Reads the files of the display manager
// named in "/etc/X11/default-display-manager" (of every known one when that file is missing)
// below `root`, in the order in which each display manager applies them.
std::optional<std::string> autoLoginUser(const std::filesystem::path& root = "/");

}  // namespace platform
