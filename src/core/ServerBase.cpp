#include "core/ServerBase.h"

#include <glib.h>

#include "platform/BuildConfig.h"

namespace core {
namespace {
bool validAddress(const std::string& text) {
  if (text.empty()) return false;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  bool ok = g_uri_get_host(uri) != nullptr && *g_uri_get_host(uri) != '\0';
  g_uri_unref(uri);
  return ok;
}
}  // namespace

std::string serverBaseText(const platform::UserDefaults& defaults) {
  std::string text;
  if (auto v = defaults.string("serverURL")) {
    text = *v;
  } else if (*platform::build::kInfoServerURL) {
    text = platform::build::kInfoServerURL;
  } else {
    text = platform::build::kServerURL;
  }
  return validAddress(text) ? text : std::string(platform::build::kServerURL);
}

}  // namespace core
