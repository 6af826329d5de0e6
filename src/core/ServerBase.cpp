/*
 * Chooses the server address by precedence first, then checks only the winner for a host.
 */
#include "core/ServerBase.h"

#include "platform/BuildConfig.h"
#include "platform/http/Url.h"

namespace core {

std::string configuredServerText(const platform::UserDefaults& defaults) {
  if (auto v = defaults.string("serverURL")) return *v;
  if (*platform::build::kInfoServerURL) return platform::build::kInfoServerURL;
  return platform::build::kServerURL;
}

std::string serverBaseText(const platform::UserDefaults& defaults) {
  std::string text = configuredServerText(defaults);
  // A user default without a host leads straight to the built-in address; the packaged one is not
  // tried.
  return platform::http::hasHost(text) ? text : std::string(platform::build::kServerURL);
}

}  // namespace core
