#include "app/MainWindowDecision.h"

namespace app {

bool opensMainWindowAtLaunch(const LaunchFacts& facts) {
  if (facts.launchedAtLogin && facts.setupDone) return false;
  // Without a screen the kiosk does not start: the window is the only way in.
  if (facts.setupDone && facts.kioskEnabled && facts.adminPINStored && facts.hasAssignment) {
    return false;
  }
  return true;
}

}  // namespace app
