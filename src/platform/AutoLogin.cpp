#include "platform/AutoLogin.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <glib.h>

#include "platform/ReadFile.h"

namespace platform {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

KeyFile load(std::string_view text) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    return nullptr;
  }
  return file;
}

std::optional<std::string> value(GKeyFile* file, const char* group, const char* key) {
  gchar* raw = g_key_file_get_value(file, group, key, nullptr);
  if (!raw) return std::nullopt;
  std::string text(g_strstrip(raw));
  g_free(raw);
  return text;
}

bool isTrue(const std::string& text) {
  return g_ascii_strcasecmp(text.c_str(), "true") == 0 ||
         g_ascii_strcasecmp(text.c_str(), "yes") == 0 || text == "1";
}

using Parser = std::optional<std::string> (*)(std::string_view);

// The ".conf" files of a folder in name order.
std::vector<std::filesystem::path> confFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    if (item.path().extension() == ".conf") files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The last file that sets it wins.
std::optional<std::string> readAll(const std::vector<std::filesystem::path>& files, Parser parse) {
  std::optional<std::string> result;
  for (const auto& file : files) {
    auto contents = readFile(file);
    if (!contents) continue;
    if (auto found = parse(contents.bytes)) result = found;
  }
  if (result && result->empty()) return std::nullopt;
  return result;
}

std::optional<std::string> gdm(const std::filesystem::path& root) {
  for (const char* path : {"etc/gdm3/custom.conf", "etc/gdm3/daemon.conf", "etc/gdm/custom.conf"}) {
    if (auto user = readAll({root / path}, gdmAutoLogin)) return user;
  }
  return std::nullopt;
}

std::optional<std::string> lightdm(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files = confFiles(root / "usr/share/lightdm/lightdm.conf.d");
  for (const auto& file : confFiles(root / "etc/lightdm/lightdm.conf.d")) files.push_back(file);
  files.push_back(root / "etc/lightdm/lightdm.conf");
  return readAll(files, lightdmAutoLogin);
}

std::optional<std::string> sddm(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files = confFiles(root / "usr/lib/sddm/sddm.conf.d");
  for (const auto& file : confFiles(root / "etc/sddm.conf.d")) files.push_back(file);
  files.push_back(root / "etc/sddm.conf");
  return readAll(files, sddmAutoLogin);
}

}  // namespace

std::optional<std::string> gdmAutoLogin(std::string_view text) {
  KeyFile file = load(text);
  if (!file) return std::nullopt;
  auto enabled = value(file.get(), "daemon", "AutomaticLoginEnable");
  if (!enabled) return std::nullopt;
  if (!isTrue(*enabled)) return std::string();
  return value(file.get(), "daemon", "AutomaticLogin").value_or(std::string());
}

std::optional<std::string> lightdmAutoLogin(std::string_view text) {
  KeyFile file = load(text);
  if (!file) return std::nullopt;
  std::optional<std::string> found;
  // The more specific section wins over the general ones.
  for (const char* group : {"SeatDefaults", "Seat:*", "Seat:seat0"}) {
    if (auto user = value(file.get(), group, "autologin-user")) found = user;
  }
  return found;
}

std::optional<std::string> sddmAutoLogin(std::string_view text) {
  KeyFile file = load(text);
  if (!file) return std::nullopt;
  return value(file.get(), "Autologin", "User");
}

std::optional<std::string> autoLoginUser(const std::filesystem::path& root) {
  using Reader = std::function<std::optional<std::string>(const std::filesystem::path&)>;
  const std::vector<std::pair<std::string, Reader>> managers = {
      {"gdm", gdm}, {"lightdm", lightdm}, {"sddm", sddm}};
  std::string chosen;
  if (auto named = readFile(root / "etc/X11/default-display-manager")) {
    std::string path = named.bytes;
    path.erase(path.find_last_not_of(" \t\r\n") + 1);
    chosen = std::filesystem::path(path).filename().string();
  }
  for (const auto& [name, read] : managers) {
    // "gdm3" is Debian's name for GDM.
    if (!chosen.empty() && chosen.rfind(name, 0) != 0) continue;
    if (auto user = read(root)) return user;
  }
  return std::nullopt;
}

}  // namespace platform
