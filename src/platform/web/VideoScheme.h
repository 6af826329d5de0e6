#pragma once

#include <webkit2/webkit2.h>

#include "platform/VideoResponder.h"

namespace platform::web {

// The scheme under which the players' web contexts reach local page videos:
// "quorvel-video://v/<key>.mp4".
inline constexpr const char* kVideoScheme = "quorvel-video";

// Registers "quorvel-video" on `context`, answered by `responder` (kept as long as the
// context lives). The scheme is marked secure and CORS-enabled, so player pages from the
// server's origin can fetch from it. Bodies are read in chunks of at most 1 MiB on GIO's
// worker threads while WebKit reads the response; WebKit closing the response (the page
// stopped the load) ends the reading, and a file that ends early fails the load.
void registerVideoScheme(WebKitWebContext* context, VideoResponder responder);

}  // namespace platform::web
