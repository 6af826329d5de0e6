/*
 * Builds the status menu as plain values from a snapshot of the state, without touching widgets or
 * the state itself. The order is fixed: a summary line, one entry for each display with a known
 * screen, then the general commands between separators. Disabled entries are still listed, so the
 * commands keep their places whatever the state.
 */
#include "app/StatusMenu.h"

#include <algorithm>

namespace app {
namespace {

using Phase = playback::PlayerStatus::Phase;

// A disabled entry loses its action, so even a caller that ignores the enabled flag finds nothing
// to run.
StatusMenuItem action(std::string title, StatusAction what, bool enabled = true) {
  return {StatusMenuItem::Kind::item, std::move(title), enabled,
          enabled ? what : StatusAction::none, ""};
}

StatusMenuItem separator() { return {StatusMenuItem::Kind::separator, "", false, {}, ""}; }

}  // namespace

std::string statusText(const StatusMenuInput::Screen& screen) {
  // The order of the tests is the priority: a screen gone from the account says so even while its
  // player is running, and a disabled one reads "Angehalten" whatever its phase.
  if (screen.removedInAccount) return "In QUORVEL entfernt";
  if (!screen.enabled) return "Angehalten";
  switch (screen.phase) {
    case Phase::running:
      return "Aktiv";
    case Phase::recovering:
      return "Wiedergabefehler";
    case Phase::stopped:
    case Phase::loading:
      break;
  }
  return "Wird gestartet";
}

std::vector<StatusMenuItem> statusMenu(const StatusMenuInput& input) {
  std::vector<StatusMenuItem> items;
  const auto& screens = input.screens;
  if (screens.empty()) {
    items.push_back(action("Noch keine Bildschirme eingerichtet", StatusAction::none, false));
  } else {
    // Both conditions must hold: of three screens, one enabled and running, one disabled and one
    // recovering, the line reads "1 von 3 Bildschirmen aktiv".
    auto active = std::count_if(screens.begin(), screens.end(), [](const auto& screen) {
      return screen.enabled && screen.phase == Phase::running;
    });
    items.push_back(action(
        std::to_string(active) + " von " + std::to_string(screens.size()) + " Bildschirmen aktiv",
        StatusAction::none, false));
  }
  for (const auto& display : input.displays) {
    // Displays without a screen, or whose screen is not in the list, get no entry.
    if (!display.deviceID) continue;
    auto screen = std::find_if(screens.begin(), screens.end(),
                               [&](const auto& s) { return s.deviceID == *display.deviceID; });
    if (screen == screens.end()) continue;
    auto item =
        action(std::to_string(display.number) + "  " + screen->name + " — " + statusText(*screen),
               StatusAction::selectDisplay);
    // The key tells the receiver which display to select; action() leaves it empty.
    item.displayKey = display.key;
    items.push_back(std::move(item));
  }
  bool any = !screens.empty();
  items.push_back(separator());
  items.push_back(action("QUORVEL Vistaro öffnen", StatusAction::openManager));
  items.push_back(action("Alle Player neu laden", StatusAction::reloadAll, any));
  items.push_back(action("Bildschirme identifizieren", StatusAction::identify));
  items.push_back(action("System prüfen", StatusAction::openDiagnostics));
  items.push_back(separator());
  // Kiosk mode can be chosen only with at least one screen set up and an admin PIN stored.
  items.push_back(
      action("Kiosk-Modus aktivieren", StatusAction::startKiosk, any && input.adminPINStored));
  items.push_back(separator());
  items.push_back(action("Beenden", StatusAction::quit));
  return items;
}

}  // namespace app
