#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/VideoResponder.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform::web {

// The web context of one screen's players: its own website data (cookies, local storage,
// caches) in `root / <device ID>` when the device ID is a UUID; every other device ID shares
// one context with its data in `root / "gemeinsam"`. The "quorvel-video" scheme is registered
// in each context. Main thread only.
class WebProfile {
 public:
  ~WebProfile();
  WebProfile(const WebProfile&) = delete;
  WebProfile& operator=(const WebProfile&) = delete;

  // The context for `deviceID`, shared with the windows that use it now.
  static std::shared_ptr<WebProfile> forDevice(std::string_view deviceID,
                                               const std::filesystem::path& root,
                                               VideoResponder responder);
  // Canonical ID as the folder name (lower case) when `deviceID` is a UUID; none otherwise.
  static std::string uuidFolderName(std::string_view deviceID);

  WebKitWebContext* context() const { return context_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The web content process this context started last (or the sandbox around it): the one
  // that serves its newest web view; none before the first.
  std::optional<int> webProcess() const { return webProcess_; }

 private:
  WebProfile(std::filesystem::path folder, VideoResponder responder);

  std::filesystem::path folder_;
  WebKitWebContext* context_ = nullptr;  // owned
  unsigned long processSignal_ = 0;
  std::optional<int> webProcess_;
};

}  // namespace platform::web
