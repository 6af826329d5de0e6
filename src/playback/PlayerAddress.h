#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace playback {

// The player page address asks for the live web player: its first query item "video" has
// exactly the value "0". No query, no such item, an item without value or with another value,
// and an address that cannot be parsed do not ask.
bool asksForLive(std::string_view url);

// The address the web player loads while native playback exists: every query item "video"
// removed, the others kept in order, and "video=0" appended. An address that cannot be parsed
// comes back unchanged.
std::string browserURLWhileNative(std::string_view url);

// The host of an absolute address ("" when it has none or cannot be parsed).
std::string hostOf(std::string_view url);
// The origin as `location.origin` writes it: scheme, host and a port only when it is not the
// scheme's default. Empty for addresses that are not http(s).
std::string originText(std::string_view url);

// What the document-start script of a player needs.
struct PlayerScriptInput {
  std::string url;  // the window's player page address
  std::string deviceCode;
  std::optional<std::string> deviceKey;
  std::string localScript;  // the statement that defines `QUORVELLocal`, or empty
};

// The script injected into the player page at document start, in the page's own world: the
// device code and key in the page's local storage (only on the address's own origin),
// `QUORVELLocal`, the video-mode reset, `__quorvelSmooth` and the page's way to post
// (`webkit.messageHandlers.quorvel.postMessage`, on the address's own origin only).
std::string playerUserScript(const PlayerScriptInput& input);
// Its companion in the messaging world, the only script that posts to the program: the
// frame-rate sampler, the error relay and the page's own messages up to 2048 characters of
// JSON, active only in a document of the origin of `url`.
std::string playerMessageScript(std::string_view url);

// The page-side smoothness call: the body of an async function with the argument `ms`.
inline constexpr const char* kSmoothnessCall =
    "return window.__quorvelSmooth ? await window.__quorvelSmooth(ms) : null;";

// A text as a JavaScript string literal: JSON escapes, and "/" written as "\/".
std::string jsString(std::string_view text);

}  // namespace playback
