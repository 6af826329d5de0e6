#include "core/IdentifyOverlay.h"

#include <cmath>

namespace core {

IdentifyOverlay::IdentifyOverlay(CardMaker makeCard) : makeCard_(std::move(makeCard)) {}

void IdentifyOverlay::show(const std::vector<Entry>& entries, async::Duration duration) {
  dismiss();
  for (const auto& entry : entries) {
    if (auto card = makeCard_(entry)) windows_.push_back(std::move(card));
  }
  // The work item belongs to the overlay: destroying the overlay cancels the removal.
  hide_.schedule(duration, [this] { dismiss(); });
}

void IdentifyOverlay::dismiss() {
  hide_.cancel();
  windows_.clear();
}

std::string identifyModeText(const DisplayInfo& info) {
  return std::to_string(info.pixelWidth) + " × " + std::to_string(info.pixelHeight) + " · " +
         std::to_string(std::lround(info.refreshHz)) + " Hz";
}

}  // namespace core
