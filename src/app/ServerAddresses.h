#pragma once

#include <optional>
#include <string>

#include "core/AppConfig.h"
#include "core/Log.h"
#include "platform/UserDefaults.h"

namespace app {

// The server base: the user default "serverURL", else the packaged address, else the built-in
// one. A text that is no http(s) address, or one that would send the sign-in token in the clear
// (not https, loopback excepted), gives the built-in address with a warning; so does an
// unreadable settings file, whose server address is lost.
std::string serverBase(const platform::UserDefaults& defaults, core::Log& log);

// The web player's base derived from the server base: unless the host begins with "play.",
// every "www." is removed from it and "play." put in front; the path is emptied; scheme,
// port, query and fragment stay. The server base itself when no address can be made.
std::string derivedPlayBase(const std::string& serverBase);

// A web player base offered by the user default "playURL" or by the server: none when it is
// no address (silently) or not https outside loopback (with a warning naming `source`).
std::optional<std::string> usablePlayBase(const std::string& text, const std::string& source,
                                          core::Log& log);

// The player page address of an assignment: the base, the path segments "screen" and the
// device code (percent-encoded as one segment), and "video=1" for playback "video", "video=0"
// for "live", no query item otherwise.
std::string playerAddress(const std::string& playBase, const core::Assignment& a);

// The web player address built in for when no state is there to ask.
std::string builtInPlayBase();

}  // namespace app
