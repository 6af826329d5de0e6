#pragma once

namespace app {

// What decides at launch whether the main window opens.
struct LaunchFacts {
  bool launchedAtLogin = false;  // started by the autostart entry
  bool setupDone = false;
  bool kioskEnabled = false;
  bool adminPINStored = false;
};

// False when the program starts at login after setup (it runs quietly in the background) or
// will enter the kiosk (setup done, kiosk enabled, an admin PIN stored); true otherwise.
bool opensMainWindowAtLaunch(const LaunchFacts& facts);

}  // namespace app
