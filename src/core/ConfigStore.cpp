#include "core/ConfigStore.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/AppPaths.h"

namespace core {

namespace fs = std::filesystem;

fs::path ConfigStore::defaultFolder() { return platform::appFolder(); }

ConfigStore::ConfigStore(const fs::path& folder, Log& log)
    : url_(folder / "config.json"), log_(log) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
}

void ConfigStore::save(const AppConfig& config) {
  try {
    platform::writeFileAtomically(url_, encodeConfig(config));
  } catch (const std::exception& e) {
    log_.error(std::string("Konfiguration konnte nicht gespeichert werden: ") + e.what());
  }
}

AppConfig ConfigStore::load() {
  std::string reason;
  {
    std::error_code ec;
    if (!fs::exists(url_, ec) && !ec) return AppConfig{};
    errno = 0;
    std::ifstream in(url_, std::ios::binary);
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (!in || in.bad()) {
      reason = errno ? std::strerror(errno) : "nicht lesbar";
    } else {
      try {
        return decodeConfig(bytes);
      } catch (const ConfigDecodeError& e) {
        reason = e.what();
      }
    }
  }
  // Keep the unusable file, so the next save does not destroy the saved assignments.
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
