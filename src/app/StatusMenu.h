#pragma once

#include <optional>
#include <string>
#include <vector>

#include "playback/PlayerStatus.h"

namespace app {

// What the status menu shows, taken from the application state when the menu opens.
struct StatusMenuInput {
  // One saved assignment and the fate of its screen.
  struct Screen {
    std::string deviceID;
    std::string name;
    bool enabled = true;
    bool removedInAccount = false;  // the account's list is loaded and lacks the screen
    playback::PlayerStatus::Phase phase = playback::PlayerStatus::Phase::stopped;
  };
  // One attached display in the state's order, with the screen assigned to it.
  struct Display {
    std::string key;
    int number = 0;
    std::optional<std::string> deviceID;
  };
  std::vector<Screen> screens;
  std::vector<Display> displays;
  bool adminPINStored = false;
};

enum class StatusAction {
  none,
  selectDisplay,
  openManager,
  reloadAll,
  identify,
  openDiagnostics,
  startKiosk,
  quit,
};

struct StatusMenuItem {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string title;
  bool enabled = false;
  StatusAction action = StatusAction::none;
  std::string displayKey;  // for selectDisplay

  bool operator==(const StatusMenuItem&) const = default;
};

// The status menu's items, top to bottom.
std::vector<StatusMenuItem> statusMenu(const StatusMenuInput& input);

// A screen's status as the menu says it.
std::string statusText(const StatusMenuInput::Screen& screen);

}  // namespace app
