#include "app/StatusMenuState.h"

namespace app {

StatusMenuInput statusMenuInput(AppState& state) {
  StatusMenuInput input;
  input.adminPINStored = state.pinStored.get();
  for (const auto& a : state.config->assignments) {
    input.screens.push_back({a.deviceID, a.name, a.enabled, state.isRemovedInAccount(a),
                             state.players().status(a.deviceID).phase});
  }
  for (const auto& display : state.displays.get()) {
    auto assigned = state.assignment(display.key);
    input.displays.push_back({display.key, state.displayNumber(display.key),
                              assigned ? std::optional(assigned->deviceID) : std::nullopt});
  }
  return input;
}

}  // namespace app
