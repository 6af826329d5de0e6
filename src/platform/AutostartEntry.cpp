/*
 * Writes, removes and checks the XDG autostart entry that launches the program at login. The entry
 * file is the only state, so a switch made by the desktop itself shows at the next check. When
 * writing, the entry is built in memory and handed over as one text; its Exec line is escaped
 * twice, first by `desktopExecArgument` for the command line and then by GLib for the key file.
 */
#include "platform/AutostartEntry.h"

#include <stdexcept>
#include <system_error>

#include <glib.h>

#include "platform/AppPaths.h"
#include "platform/KeyFile.h"

namespace platform {
namespace {

constexpr const char* kGroup = "Desktop Entry";

}  // namespace

std::filesystem::path autostartEntryPath() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" /
         (std::string(kAppId) + ".desktop");
}

std::filesystem::path executablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without a readable link the bare name is left, which the launcher looks up in PATH.
  return error ? std::filesystem::path("vistaro") : path;
}

bool autostartEnabled(const std::filesystem::path& entry) {
  KeyFile file(g_key_file_new());
  // A missing file and a malformed one both count as not enabled.
  if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    return false;
  }
  if (!g_key_file_has_group(file.get(), kGroup)) return false;
  // The two keys have opposite defaults: without `Hidden` the entry counts as visible, and without
  // the GNOME key as switched on.
  if (keyFileBoolean(file.get(), kGroup, "Hidden").value_or(false)) return false;
  return keyFileBoolean(file.get(), kGroup, "X-GNOME-Autostart-enabled").value_or(true);
}

std::string desktopExecArgument(const std::string& argument) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  // An empty argument needs quotes, or it would vanish from the command line.
  bool quote = argument.empty();
  for (char c : argument) {
    if (reserved.find(c) != std::string_view::npos) quote = true;
    // These four characters are also in `reserved`, so a backslash is added only where quotes
    // follow. The path /opt/My $App becomes "/opt/My \$App" with its quotes, while 50% becomes
    // 50%% without any.
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    escaped += c;
    // Field codes start with "%"; a literal one is doubled.
    if (c == '%') escaped += '%';
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

void setAutostartEntry(bool on, const std::filesystem::path& program,
                       const std::filesystem::path& entry) {
  std::error_code error;
  if (!on) {
    // Removing a file that does not exist sets no error, so switching off twice is fine.
    std::filesystem::remove(entry, error);
    if (error) {
      throw std::runtime_error("Der Autostart-Eintrag „" + entry.string() +
                               "“ konnte nicht entfernt werden: " + error.message());
    }
    return;
  }
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", "QUORVEL Vistaro");
  std::string exec = desktopExecArgument(program.string()) + " " + kLoginLaunchOption;
  g_key_file_set_string(file.get(), kGroup, "Exec", exec.c_str());
  g_key_file_set_string(file.get(), kGroup, "Icon", kAppId);
  g_key_file_set_boolean(file.get(), kGroup, "Terminal", FALSE);
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
  std::string text(data, length);
  g_free(data);
  std::filesystem::create_directories(entry.parent_path(), error);
  try {
    // Thrown inside the try block so that a folder that cannot be created is reported with the
    // same message as a failed write.
    if (error) throw std::system_error(error);
    writeFileAtomically(entry, text,
                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                            std::filesystem::perms::group_read |
                            std::filesystem::perms::others_read);
  } catch (const std::system_error& failure) {
    throw std::runtime_error("Der Autostart-Eintrag „" + entry.string() +
                             "“ konnte nicht geschrieben werden: " + failure.code().message());
  }
}

}  // namespace platform
