#pragma once

namespace app {

// What decides at launch whether the main window opens.
struct LaunchFacts {
  bool launchedAtLogin = false;  // started by the autostart entry
  bool setupDone = false;
  bool kioskEnabled = false;
  bool adminPINStored = false;
  bool hasAssignment = false;  // at least one screen is assigned to a display
};

// False when the program starts at login after setup (it runs quietly in the background) or
// will enter the kiosk (setup done, kiosk enabled, an admin PIN stored and a screen to show);
// true otherwise.
bool opensMainWindowAtLaunch(const LaunchFacts& facts);

}  // namespace app
