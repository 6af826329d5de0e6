#include "app/MainWindowDecision.h"

namespace app {

bool opensMainWindowAtLaunch(const LaunchFacts& facts) {
  if (facts.launchedAtLogin && facts.setupDone) return false;
  if (facts.setupDone && facts.kioskEnabled && facts.adminPINStored) return false;
  return true;
}

}  // namespace app
