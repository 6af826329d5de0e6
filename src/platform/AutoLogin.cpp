/*
 * Finds the user whom the display manager logs in without asking. `autoLoginUser` picks the
 * manager; the LightDM and SDDM readers list their files from weakest to strongest and let
 * `readAll` fold them, while the GDM reader stops at the first file that yields a user. A parser's
 * missing value leaves earlier files in force, whereas its empty text overrides them and becomes
 * "no user" only at the end of `readAll`.
 */
#include "platform/AutoLogin.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <glib.h>

#include "platform/KeyFile.h"
#include "platform/ReadFile.h"

namespace platform {
namespace {

using Parser = std::optional<std::string> (*)(std::string_view);

// The ".conf" files of a folder in name order.
std::vector<std::filesystem::path> confFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error code, a missing folder gives an empty list instead of an exception.
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    if (item.path().extension() == ".conf") files.push_back(item.path());
  }
  // Directories are read in no particular order; sorted, "50-b.conf" comes after "10-a.conf" and
  // so overrides it.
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
  // Files answering "kiosk", nothing and then an empty text leave the empty text in `result`,
  // which means no automatic login. Testing inside the loop would let the overridden "kiosk"
  // survive.
  if (result && result->empty()) return std::nullopt;
  return result;
}

std::optional<std::string> gdm(const std::filesystem::path& root) {
  for (const char* path : {"etc/gdm3/custom.conf", "etc/gdm3/daemon.conf", "etc/gdm/custom.conf"}) {
    // Each file is passed as a list of its own, so the first one with a user wins here, not the
    // last.
    if (auto user = readAll({root / path}, gdmAutoLogin)) return user;
  }
  return std::nullopt;
}

std::optional<std::string> lightdm(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files = confFiles(root / "usr/share/lightdm/lightdm.conf.d");
  // The order sets the precedence: vendor files, then the administrator's folder, then the main
  // file, which overrides both.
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
  KeyFile file = parseKeyFile(text);
  if (!file) return std::nullopt;
  // Presence is tested as text first, to keep a missing key (not set) apart from one that is false
  // or yields no boolean (switched off).
  if (!keyFileText(file.get(), "daemon", "AutomaticLoginEnable")) return std::nullopt;
  if (!keyFileBoolean(file.get(), "daemon", "AutomaticLoginEnable").value_or(false)) {
    return std::string();
  }
  return keyFileText(file.get(), "daemon", "AutomaticLogin").value_or(std::string());
}

std::optional<std::string> lightdmAutoLogin(std::string_view text) {
  KeyFile file = parseKeyFile(text);
  if (!file) return std::nullopt;
  std::optional<std::string> found;
  // The more specific section wins over the general ones.
  for (const char* group : {"SeatDefaults", "Seat:*", "Seat:seat0"}) {
    if (auto user = keyFileText(file.get(), group, "autologin-user")) found = user;
  }
  return found;
}

std::optional<std::string> sddmAutoLogin(std::string_view text) {
  KeyFile file = parseKeyFile(text);
  if (!file) return std::nullopt;
  return keyFileText(file.get(), "Autologin", "User");
}

std::optional<std::string> autoLoginUser(const std::filesystem::path& root) {
  using Reader = std::function<std::optional<std::string>(const std::filesystem::path&)>;
  const std::vector<std::pair<std::string, Reader>> managers = {
      {"gdm", gdm}, {"lightdm", lightdm}, {"sddm", sddm}};
  std::string chosen;
  if (auto named = readFile(root / "etc/X11/default-display-manager")) {
    std::string path = named.bytes;
    // Text of blanks alone gives npos, and npos + 1 wraps to 0, so the whole string is erased.
    // "/usr/sbin/gdm3" with a line end becomes "gdm3" after the next step.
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
