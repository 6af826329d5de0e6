#pragma once

#include <filesystem>
#include <memory>

#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerWindow.h"

namespace playback {

class LocalVideos;

// The players' environment on this desktop: WebKitGTK web views with one web context per
// screen (website data below `websiteData`), GTK windows, native playback on a GStreamer stage
// (each screen's files below `appFolder`/"Wiedergabe"), the user default "playerInBrowser" and
// the local videos of `videos`. `videos` and `defaults` must outlive the windows.
PlayerEnvironment desktopPlayerEnvironment(LocalVideos& videos, platform::UserDefaults& defaults,
                                           std::filesystem::path websiteData,
                                           std::filesystem::path appFolder = platform::appFolder());

// Keeps the displays awake while the returned object lives: the running GtkApplication (when
// there is one) is inhibited from going idle, the X screen saver is suspended and DPMS is off.
// Null when none of these could be held.
std::shared_ptr<void> keepDisplaysAwake();

}  // namespace playback
