/*
 * Turns configured or offered text into the addresses the application uses: the server base, the
 * web player's base and the page of one screen. Text from the settings or the server must pass the
 * check for https or a local address before it is returned. The two functions that build on a
 * given base make no such check, and fall back to a usable earlier text when splitting or joining
 * fails.
 */
#include "app/ServerAddresses.h"

#include "core/ServerBase.h"
#include "platform/BuildConfig.h"
#include "platform/http/Url.h"

namespace app {

namespace http = platform::http;

std::string serverBase(const platform::UserDefaults& defaults, core::Log& log) {
  if (defaults.unreadable()) {
    log.warn("Einstellungen „" + defaults.file().filename().string() +
             "“ sind unlesbar und werden ignoriert: es gilt die eingebaute Serveradresse");
  }
  auto text = core::configuredServerText(defaults);
  // No configured text is the normal case, so the built-in address is taken without a warning.
  if (text.empty()) return platform::build::kServerURL;
  if (!http::isSecureAddress(text)) {
    log.warn("Serveradresse „" + text +
             "“ wird ignoriert: nur https-Adressen (oder lokale) sind erlaubt");
    return platform::build::kServerURL;
  }
  return text;
}

std::string derivedPlayBase(const std::string& serverBase) {
  auto parts = http::splitAddress(serverBase);
  if (!parts) return serverBase;
  if (!parts->host.empty() && parts->host.rfind("play.", 0) != 0) {
    std::string host;
    const std::string& from = parts->host;
    for (std::size_t i = 0; i < from.size();) {
      if (from.compare(i, 4, "www.") == 0) {
        i += 4;
      } else {
        host += from[i++];
      }
    }
    parts->host = "play." + host;
  }
  parts->path = "";
  return http::joinAddress(*parts).value_or(serverBase);
}

std::optional<std::string> usablePlayBase(const std::string& text, const std::string& source,
                                          core::Log& log) {
  if (!http::hasHost(text)) return std::nullopt;
  if (!http::isSecureAddress(text)) {
    log.warn("Player-Adresse „" + text + "“ (" + source +
             ") wird ignoriert: nur https-Adressen (oder lokale) sind erlaubt");
    return std::nullopt;
  }
  return text;
}

std::string playerAddress(const std::string& playBase, const core::Assignment& a) {
  auto address = http::appendToPath(playBase, "screen/" + http::encodeSegment(a.deviceCode))
                     .value_or(playBase);
  // Any other playback value leaves the pointer null, and the address goes out without a video
  // item.
  const char* video = a.playback == "video" ? "1" : a.playback == "live" ? "0" : nullptr;
  if (!video) return address;
  auto parts = http::splitAddress(address);
  if (!parts) return address;
  std::string item = std::string("video=") + video;
  // Keeps a query the base already carries: "k=1" becomes "k=1&video=1". A missing or empty query
  // takes the item alone, without a leading "&".
  parts->query = parts->query && !parts->query->empty() ? *parts->query + "&" + item : item;
  return http::joinAddress(*parts).value_or(address);
}

std::string builtInPlayBase() { return derivedPlayBase(platform::build::kServerURL); }

}  // namespace app
