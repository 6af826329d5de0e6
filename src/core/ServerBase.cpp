#include "core/ServerBase.h"

#include "platform/BuildConfig.h"
#include "platform/http/Url.h"

namespace core {

std::string serverBaseText(const platform::UserDefaults& defaults) {
  std::string text;
  if (auto v = defaults.string("serverURL")) {
    text = *v;
  } else if (*platform::build::kInfoServerURL) {
    text = platform::build::kInfoServerURL;
  } else {
    text = platform::build::kServerURL;
  }
  return platform::http::hasHost(text) ? text : std::string(platform::build::kServerURL);
}

}  // namespace core
