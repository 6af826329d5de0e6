/*
 * Turns raw screen and connector readings into a sorted list of DisplayInfo and pairs each with
 * its screen object. `scan` takes the readings and leaves the rules to describeScreens, which
 * works on its arguments alone. Because that step drops and reorders entries, the pairing goes by
 * systemID and not by index.
 */
#include "core/DisplayService.h"

#include <cmath>

#include "core/DisplayKeys.h"

namespace core {

using platform::x11::ScreenReading;

std::vector<DisplayInfo> describeScreens(const std::vector<ScreenReading>& screens,
                                         const std::vector<Transport>& transports,
                                         const std::optional<HardwareSnapshot>& snapshot) {
  const ScreenReading* origin = nullptr;
  for (const auto& s : screens) {
    if (s.systemID == 0) continue;
    // Takes the first usable screen, then lets the first primary one replace it. Both loops skip
    // systemID 0, so `origin` is set whenever the second loop uses it.
    if (!origin || (s.isPrimary && !origin->isPrimary)) origin = &s;
  }

  std::vector<DisplayInfo> out;
  for (const auto& s : screens) {
    if (s.systemID == 0) continue;  // a screen without its RandR output cannot be told apart
    DisplayInfo d;
    d.systemID = s.systemID;
    d.name = s.name;
    d.vendorID = s.vendor;
    d.modelID = s.product;
    d.serial = s.serial;
    // Positions are relative to the origin: with the origin at 1920, a screen at 0 gets x = -1920.
    d.x = static_cast<int>(std::lround(s.x - origin->x));
    d.y = static_cast<int>(std::lround(s.y - origin->y));
    d.width = static_cast<int>(std::trunc(s.width));
    d.height = static_cast<int>(std::trunc(s.height));
    d.pixelWidth = s.pixelWidth;
    d.pixelHeight = s.pixelHeight;
    d.refreshHz = s.refreshHz > 0 ? s.refreshHz : s.maxRefreshHz;
    d.rotation = s.rotation;
    d.isBuiltin = s.isBuiltin;
    // Compares addresses, so exactly one display is main even if several readings claim to be
    // primary.
    d.isMain = &s == origin;
    d.isMirrored = s.isMirrored;
    d.key = displayKey(d.vendorID, d.modelID, d.serial, s.unit);
    applyConnection(d, transports, snapshot);
    out.push_back(std::move(d));
  }
  return uniqueDisplayKeys(std::move(out));
}

Transport transportFrom(const platform::x11::DrmConnector& c) {
  // With no upstream text passed, an empty downstream text gives the label "Unbekannt".
  return {c.vendor, c.product, c.serial, transportLabel(c.downstream, ""), c.adapter};
}

std::vector<Transport> DisplayService::transports() {
  std::vector<Transport> out;
  for (const auto& c : platform::x11::readDrmConnectors()) out.push_back(transportFrom(c));
  return out;
}

std::vector<DisplayService::Found> DisplayService::scan(
    const std::optional<HardwareSnapshot>& snapshot) {
  auto screens = platform::x11::readScreens();
  auto infos = describeScreens(screens, transports(), snapshot);
  std::vector<Found> out;
  for (auto& info : infos) {
    for (const auto& s : screens) {
      if (s.systemID == info.systemID) {
        // `info` is moved from here, so the loop must end at the first hit.
        out.push_back({std::move(info), s.screen});
        break;
      }
    }
  }
  return out;
}

}  // namespace core
