/*
 * Puts the desktop entry and its icon into the user's data folder and makes that entry the handler
 * of the callback scheme. `installDesktopEntry` reads both resources, rewrites the program lines
 * in memory and leaves comparing and writing to `writeIfChanged`. `claimCallbackScheme` needs the
 * entry in place, so it belongs after the installation.
 */
#include "platform/DesktopEntry.h"

#include <system_error>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include "async/GObjectPtr.h"
#include "platform/AppPaths.h"
#include "platform/AutostartEntry.h"
#include "platform/KeyFile.h"
#include "platform/ReadFile.h"

namespace platform {
namespace {

constexpr const char* kGroup = "Desktop Entry";
constexpr const char* kCallbackType = "x-scheme-handler/quorvel-vt";

// True means that `target` now holds `bytes`, whether or not anything had to be written.
bool writeIfChanged(const std::filesystem::path& target, const std::string& bytes) {
  auto current = readFile(target);
  if (current && current.bytes == bytes) return true;
  std::error_code error;
  // The error is not looked at: without the folder the write below fails and gives false.
  std::filesystem::create_directories(target.parent_path(), error);
  try {
    writeFileAtomically(target, bytes,
                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                            std::filesystem::perms::group_read |
                            std::filesystem::perms::others_read);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace

bool installDesktopEntry(const std::filesystem::path& resources,
                         const std::filesystem::path& program,
                         const std::filesystem::path& dataFolder) {
  std::filesystem::path data =
      dataFolder.empty() ? std::filesystem::path(g_get_user_data_dir()) : dataFolder;
  std::string name = kAppId;
  auto entry = readFile(resources / (name + ".desktop"));
  auto icon = readFile(resources / (name + ".svg"));
  // Both resources are read before anything is written, so a missing one leaves the installed
  // files untouched.
  if (!entry || !icon) return false;

  KeyFile file(g_key_file_new());
  // Without these flags the rewritten entry would lose its comments and the names in languages
  // other than the current one.
  if (!g_key_file_load_from_data(
          file.get(), entry.bytes.data(), entry.bytes.size(),
          GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr)) {
    return false;
  }
  // "%u" is the field code for the address to open. It is added after the quoting, which would
  // double its percent sign.
  std::string exec = desktopExecArgument(program.string()) + " %u";
  g_key_file_set_string(file.get(), kGroup, "Exec", exec.c_str());
  // TryExec takes the plain path, without the quoting of Exec.
  g_key_file_set_string(file.get(), kGroup, "TryExec", program.c_str());
  gsize length = 0;
  gchar* text = g_key_file_to_data(file.get(), &length, nullptr);
  std::string bytes(text, length);
  g_free(text);

  bool iconDone = writeIfChanged(data / "icons" / "hicolor" / "scalable" / "apps" / (name + ".svg"),
                                 icon.bytes);
  // Both results are stored before they are combined, so a failed icon does not keep the entry
  // from being written.
  bool entryDone = writeIfChanged(data / "applications" / (name + ".desktop"), bytes);
  return iconDone && entryDone;
}

bool claimCallbackScheme(const std::filesystem::path& dataFolder) {
  const std::string id = std::string(kAppId) + ".desktop";
  auto current =
      async::GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_type(kCallbackType, FALSE));
  // The ID may be null, so it is tested before the comparison with a string.
  if (current && g_app_info_get_id(current.get()) && id == g_app_info_get_id(current.get())) {
    return true;
  }
  auto info = async::GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(id.c_str()));
  if (!info) {
    // Written moments ago, before the desktop's list of entries noticed it.
    std::filesystem::path data =
        dataFolder.empty() ? std::filesystem::path(g_get_user_data_dir()) : dataFolder;
    // `dataFolder` matters only for this lookup; GIO stores the choice itself in the user's
    // configuration.
    info = async::GObjectPtr<GDesktopAppInfo>::adopt(
        g_desktop_app_info_new_from_filename((data / "applications" / id).c_str()));
  }
  if (!info) return false;
  GError* error = nullptr;
  bool done = g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), kCallbackType, &error);
  if (error) g_error_free(error);
  return done;
}

}  // namespace platform
