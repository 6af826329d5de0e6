#pragma once

// Brings the program's folders, settings and keyring to a signed-in state with one screen per
// display, the way a user would through the management window: the application state signs
// in at the server and creates the screens, with stand-in player windows, in this process.
// The program started afterwards on the same folders, keyring and X server plays them.

#include <string>
#include <vector>

#include "core/DisplayInfo.h"

namespace soak {

struct ScreensWanted {
  std::string server;  // the signage server's base address
  std::string email;
  std::string password;
  bool inBrowser = true;      // web players; false: native playback
  int players = 1;            // screens on the first displays, by position
  bool renderVideos = false;  // page videos rendered for the server
};

// The displays that got a screen; throws std::runtime_error with the reason.
std::vector<core::DisplayInfo> prepareScreens(const ScreensWanted& wanted);

}  // namespace soak
