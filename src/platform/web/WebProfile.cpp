/*
 * Keeps one WebKit context per data folder. forDevice turns a device ID into a folder and returns
 * the profile still alive for it, or else builds one. The constructor finishes setting up the
 * context before a caller can get at it; from then on a signal handler records the process id at
 * each process start.
 */
#include "platform/web/WebProfile.h"

#include <cctype>
#include <map>

#include <webkit2/webkit2.h>

#include "async/GObjectPtr.h"
#include "async/Runtime.h"
#include "platform/web/PagePolicies.h"
#include "platform/web/VideoScheme.h"
#include "platform/web/WebProcesses.h"

namespace platform::web {

// Dashes must stand at 8, 13, 18 and 23 and hex digits everywhere else, so no slash or dot gets
// into the path. Lower-casing lets "AB…" and "ab…" share one folder.
std::string WebProfile::uuidFolderName(std::string_view id) {
  if (id.size() != 36) return "";
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // std::isxdigit is undefined for negative values, which a plain char can hold.
    unsigned char c = static_cast<unsigned char>(id[i]);
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(c)) return "";
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

WebProfile::WebProfile(std::filesystem::path folder, VideoResponder responder)
    : folder_(std::move(folder)) {
  std::string data = folder_.string();
  std::string cache = (folder_ / "Cache").string();
  auto manager = async::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_ = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  registerVideoScheme(context_, std::move(responder));
  refuseDownloads(context_);
  // Emitted while the context starts a web content process, which then exists already.
  processSignal_ = g_signal_connect(context_, "initialize-web-extensions",
                                    G_CALLBACK(+[](WebKitWebContext*, WebProfile* self) {
                                      self->webProcess_ = newestWebProcess();
                                    }),
                                    this);
}

// The handler carries a bare `this`, so it must go before the profile does.
WebProfile::~WebProfile() {
  if (!context_) return;
  // A web view may keep the context beyond this profile.
  if (processSignal_) g_signal_handler_disconnect(context_, processSignal_);
  g_object_unref(context_);
}

std::shared_ptr<WebProfile> WebProfile::forDevice(std::string_view deviceID,
                                                  const std::filesystem::path& root,
                                                  VideoResponder responder) {
  async::assertMainThread();
  static std::map<std::filesystem::path, std::weak_ptr<WebProfile>> open;
  std::string name = uuidFolderName(deviceID);
  std::filesystem::path folder = root / (name.empty() ? std::string("gemeinsam") : name);
  // A missing or expired entry locks to null. On a hit `responder` goes unused: the profile keeps
  // its first one.
  if (auto existing = open[folder].lock()) return existing;
  // std::make_shared cannot reach the private constructor.
  std::shared_ptr<WebProfile> made(new WebProfile(folder, std::move(responder)));
  // Held weakly, so the last user's release ends the profile.
  open[folder] = made;
  return made;
}

}  // namespace platform::web
