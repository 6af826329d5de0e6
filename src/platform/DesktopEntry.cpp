#include "platform/DesktopEntry.h"

#include <system_error>

#include <glib.h>

#include "platform/AppPaths.h"
#include "platform/AutostartEntry.h"
#include "platform/KeyFile.h"
#include "platform/ReadFile.h"

namespace platform {
namespace {

constexpr const char* kGroup = "Desktop Entry";

bool writeIfChanged(const std::filesystem::path& target, const std::string& bytes) {
  auto current = readFile(target);
  if (current && current.bytes == bytes) return true;
  std::error_code error;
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
  if (!entry || !icon) return false;

  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(
          file.get(), entry.bytes.data(), entry.bytes.size(),
          GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr)) {
    return false;
  }
  std::string exec = desktopExecArgument(program.string()) + " %u";
  g_key_file_set_string(file.get(), kGroup, "Exec", exec.c_str());
  g_key_file_set_string(file.get(), kGroup, "TryExec", program.c_str());
  gsize length = 0;
  gchar* text = g_key_file_to_data(file.get(), &length, nullptr);
  std::string bytes(text, length);
  g_free(text);

  bool iconDone = writeIfChanged(data / "icons" / "hicolor" / "scalable" / "apps" / (name + ".svg"),
                                 icon.bytes);
  bool entryDone = writeIfChanged(data / "applications" / (name + ".desktop"), bytes);
  return iconDone && entryDone;
}

}  // namespace platform
