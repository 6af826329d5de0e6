#pragma once

// platform: the Linux services the system uses, behind the project's own types. Includes only
// async/. Sub-folders hold the larger services (http, web, media, image, process, stage, x11);
// they may include platform/ and async/, none of them another, except web and stage, which
// include media.

#include <filesystem>
#include <string>

namespace platform {

// The application's name as folders show it.
inline constexpr const char* kAppFolderName = "QUORVEL Vistaro";
inline constexpr const char* kAppId = "de.quorvel.Vistaro";

// The application folder: the user's XDG data folder + "QUORVEL Vistaro". Not created here.
std::filesystem::path appFolder();
// The folder of the user defaults key file: the XDG config folder + "QUORVEL Vistaro".
std::filesystem::path configFolder();
// The folder of the program's own temporary files (downloaded source videos, working folders
// of 3D runs): the application folder + "Zwischendateien". Whatever a killed program left
// there is removed at the next start (`clearWorkFolder`). Not created here.
std::filesystem::path workFolder();
// Creates `folder` for this user alone when it is missing and removes everything in it.
// Errors are ignored: a file that cannot be removed stays.
void clearWorkFolder(const std::filesystem::path& folder = workFolder());

// Replaces `target` with `bytes` atomically: a temporary file in the same folder, flushed,
// then renamed over the target. Throws std::system_error on failure; the old file then stays,
// and neither the temporary file nor its descriptor is left behind.
void writeFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);

// Removes the temporary files that `writeFileAtomically(target, ...)` left when the process
// was killed in the middle of a write. Only files of its own naming are touched.
void removeStaleTemporaries(const std::filesystem::path& target);

}  // namespace platform
