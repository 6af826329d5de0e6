/*
 * Builds the inspector's German texts, each from the values passed in and with no state shared
 * between the functions. Rates go through `core::germanNumber`, which also covers values that are
 * no number.
 */
#include "ui/displays/InspectorText.h"

#include "core/DisplayVendors.h"
#include "core/GermanNumber.h"
#include "ui/displays/DisplaysText.h"

namespace ui::displays {

std::string manufacturerLine(std::uint32_t vendorID) {
  auto code = core::pnpCode(vendorID);
  if (!code) return "Hersteller unbekannt";
  const auto& names = core::vendorNames();
  auto it = names.find(*code);
  // Two fallbacks apply: an ID without a code gives the fixed text above, a code missing from the
  // table gives the code itself.
  return it != names.end() ? it->second : *code;
}

std::string refreshText(double hz) { return core::germanNumber(hz) + " Hz"; }

std::string orientationText(const core::DisplayInfo& display) {
  // Width and height are compared as given and the rotation only adds its note: 1080 × 1920 with
  // rotation 90 gives "Hochformat (90° gedreht)".
  std::string text = display.width < display.height ? "Hochformat" : "Querformat";
  if (display.rotation != 0) text += " (" + std::to_string(display.rotation) + "° gedreht)";
  return text;
}

std::string positionText(const core::DisplayInfo& display) {
  return std::to_string(display.x) + ", " + std::to_string(display.y) +
         (display.isMain ? " · Primärdisplay" : "");
}

std::string fpsText(double fps) { return core::germanNumber(fps) + " fps"; }

std::string playbackExplanation(const std::string& playback) {
  if (playback == "video")
    return "Verwendet vorgerenderte Seitenvideos, um die Systemlast zu reduzieren.";
  if (playback == "live") return "Rendert sämtliche Inhalte in Echtzeit.";
  // Any value other than the two above gets this text, an empty or unknown one too.
  return "Überwacht die Wiedergabeflüssigkeit und wechselt bei Bedarf automatisch zu Seitenvideos.";
}

std::string moveTitle(int number, const std::string& targetName,
                      const std::optional<std::string>& assignedName) {
  // The optional alone decides, so even an empty name makes it a swap. The title then names the
  // screen and leaves out the display's name.
  if (assignedName) {
    return "Mit Display " + std::to_string(number) + " tauschen („" + shown(*assignedName) + "“)";
  }
  return "Display " + std::to_string(number) + " auswählen (" + shown(targetName) + ")";
}

}  // namespace ui::displays
