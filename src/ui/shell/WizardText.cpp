/*
 * Turns sign-in, display and hardware data into the German lines the wizard shows. Outside text
 * passes through shown() piece by piece before it is put together with fixed wording. Lists of
 * details go through joined(), which sets the separators. The functions keep no state, so the same
 * input gives the same line.
 */
#include "ui/shell/WizardText.h"

#include <cmath>

#include "core/DisplayVendors.h"
#include "core/GermanNumber.h"
#include "ui/displays/DisplaysText.h"

namespace ui::shell::wizard {

using displays::shown;

namespace {

constexpr const char* kJoin = " · ";

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // The separator waits until `out` has text, so an empty first part leaves none in front.
    if (!out.empty()) out += kJoin;
    out += part;
  }
  return out;
}

// Halves away from zero; the wizard shows a rate that is no number as 0.
std::string refreshRate(double hz) { return core::germanNumber(std::isfinite(hz) ? hz : 0.0); }

}  // namespace

std::string signedInLine(const std::optional<std::string>& email) {
  return "Angemeldet: " + shown(email.value_or(""));
}

std::string displayTitle(const core::DisplayInfo& display) {
  return shown(core::vendorName(display)) + " " + shown(display.name);
}

std::string displayDetail(const core::DisplayInfo& display) {
  // The size shows the pixel counts, while the orientation compares the separate `width` and
  // `height`: 1080 by 1920 there gives "Hochformat".
  std::vector<std::string> parts = {
      std::to_string(display.pixelWidth) + " × " + std::to_string(display.pixelHeight),
      refreshRate(display.refreshHz) + " Hz",
      display.width < display.height ? "Hochformat" : "Querformat"};
  if (display.connection) parts.push_back(shown(*display.connection));
  if (display.adapter) {
    parts.push_back((display.adapterIsGuess ? "vermutlich über " : "über ") +
                    shown(*display.adapter));
  }
  if (display.isMain) parts.push_back("Primärdisplay");
  return joined(parts);
}

bool hairlineAfter(const std::vector<core::DisplayInfo>& displays, std::size_t index) {
  // An empty list has no valid index, so it also returns here and back() always has an element.
  if (index >= displays.size()) return false;
  // Compares keys, not positions: with keys A, B, B only index 0 gets a line.
  return displays[index].key != displays.back().key;
}

std::string dockList(const core::HardwareSnapshot& snapshot) {
  // One Thunderbolt device is enough to leave the USB docks out of the list.
  const auto& found =
      snapshot.thunderboltDevices.empty() ? snapshot.usbDocks : snapshot.thunderboltDevices;
  std::vector<std::string> names;
  for (const auto& name : found) names.push_back(shown(name));
  if (names.empty()) {
    return "Keine Dockingstation oder Thunderbolt-Hardware erkannt. Passive USB-C- und "
           "HDMI-Adapter werden möglicherweise nicht einzeln angezeigt.";
  }
  return joined(names);
}

std::optional<DisplayLinkNote> displayLinkNote(const diagnostics::DisplayLinkAgent& agent) {
  // The order of the checks matters: without adapters nothing is said, even if the manager is
  // installed. A missing version is reported before a stopped agent, and the last text may read
  // `*agent.version` because that check has passed.
  if (!agent.adapters) return std::nullopt;
  if (!agent.version) {
    return DisplayLinkNote{
        "DisplayLink-Adapter erkannt, DisplayLink Manager ist jedoch nicht installiert. "
        "Informationen zur Einrichtung finden Sie unter „System prüfen“.",
        true};
  }
  if (!agent.running) {
    return DisplayLinkNote{
        "DisplayLink-Adapter erkannt, DisplayLink Manager ist nicht aktiv. Weitere "
        "Informationen unter „System prüfen“.",
        true};
  }
  return DisplayLinkNote{
      "DisplayLink-Adapter erkannt. DisplayLink Manager " + shown(*agent.version) + " ist aktiv.",
      false};
}

}  // namespace ui::shell::wizard
