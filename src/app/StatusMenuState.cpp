#include "app/StatusMenuState.h"

#include <string>
#include <unordered_set>

namespace app {

StatusMenuInput statusMenuInput(AppState& state) {
  StatusMenuInput input;
  input.adminPINStored = state.kiosk().pinStored.get();
  // Looked up in a set: a large account has thousands of screens, and the menu follows every
  // change of a player.
  std::unordered_set<std::string> inAccount;
  for (const auto& d : state.session().remoteDevices.get()) inAccount.insert(d.id);
  const bool loaded = state.session().remoteLoaded.get();
  for (const auto& a : state.config->assignments) {
    input.screens.push_back({a.deviceID, a.name, a.enabled, loaded && !inAccount.count(a.deviceID),
                             state.displays().playerStatuses->of(a.deviceID).phase});
  }
  for (const auto& display : state.displays().list.get()) {
    auto assigned = state.displays().assignment(display.key);
    input.displays.push_back({display.key, state.displays().displayNumber(display.key),
                              assigned ? std::optional(assigned->deviceID) : std::nullopt});
  }
  return input;
}

}  // namespace app
