#include "core/ConfigStore.h"

#include "platform/AppPaths.h"
#include "platform/ReadFile.h"

namespace core {

namespace fs = std::filesystem;

fs::path ConfigStore::defaultFolder() { return platform::appFolder(); }

ConfigStore::ConfigStore(const fs::path& folder, Log& log)
    : url_(folder / "config.json"), log_(log) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // A save that was killed halfway leaves its temporary file; the store is the only writer.
  platform::removeStaleTemporaries(url_);
}

void ConfigStore::save(const AppConfig& config) {
  if (unreadable_) {
    if (!skipLogged_) {
      skipLogged_ = true;
      log_.warn(
          "Konfiguration wird nicht gespeichert, solange „config.json“ nicht lesbar ist; "
          "die Datei bleibt unverändert");
    }
    return;
  }
  try {
    platform::writeFileAtomically(url_, encodeConfig(config));
  } catch (const std::exception& e) {
    log_.error(std::string("Konfiguration konnte nicht gespeichert werden: ") + e.what());
  }
}

AppConfig ConfigStore::load() {
  // Never more than the largest sound file into memory: one beyond it is set aside unread.
  auto read = platform::readFile(url_, kMaxConfigBytes);
  if (!read) {
    if (read.error == std::errc::no_such_file_or_directory) {
      unreadable_ = false;
      return AppConfig{};
    }
    // Opening or reading failed (no free descriptor, a storage error): the file may well be
    // fine, so it stays untouched and no save replaces it during this run.
    unreadable_ = true;
    skipLogged_ = false;
    log_.warn("Konfiguration „config.json“ ist nicht lesbar (" + read.error.message() +
              "); für diesen Lauf gelten die Standardwerte, die Datei bleibt unverändert");
    return AppConfig{};
  }
  unreadable_ = false;
  std::string reason;
  if (read.truncated) {
    reason = "größer als " + std::to_string(kMaxConfigBytes / (1024 * 1024)) + " MiB";
  } else {
    try {
      return decodeConfig(read.bytes);
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  // Read whole but unusable: keep it, so the next save does not destroy the saved assignments.
  auto aside = fs::path(url_.string() + ".defekt");
  std::error_code ec;
  fs::rename(url_, aside, ec);
  if (ec) {
    log_.warn("Konfiguration „config.json“ ist unbrauchbar (" + reason +
              ") und konnte nicht beiseitegelegt werden; es gelten die Standardwerte");
  } else {
    log_.warn("Konfiguration „config.json“ ist unbrauchbar (" + reason +
              "); sie liegt jetzt als „config.json.defekt“ daneben, es gelten die "
              "Standardwerte");
  }
  return AppConfig{};
}

}  // namespace core
