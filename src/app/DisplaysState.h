#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/SessionState.h"
#include "app/StateParts.h"
#include "async/Clock.h"
#include "async/Published.h"
#include "async/Task.h"
#include "core/DisplayInfo.h"
#include "core/HardwareSnapshot.h"
#include "core/IdentifyOverlay.h"
#include "core/LoadSample.h"
#include "core/SystemLoad.h"
#include "playback/PlayerStatus.h"

namespace app {

// The status of every open player window, by device ID.
struct PlayerStatuses {
  std::map<std::string, playback::PlayerStatus> windows;

  // The screen's status; a fresh status when it has no window.
  playback::PlayerStatus of(const std::string& deviceID) const;
  bool operator==(const PlayerStatuses&) const = default;
};

// The displays present and the players on them: the display list and the hardware it is read
// with, the display and screen the window shows, the players matched to the saved assignments,
// the identify cards and the system load with its relief. Main thread only.
class DisplaysState {
 public:
  static constexpr auto kReliefInterval = std::chrono::hours(1);
  static constexpr auto kIdentifyDuration = std::chrono::seconds(5);

  // `env` (its display scan and hardware probe), the load sampler and the identify cards
  // belong to the owner and outlive this.
  DisplaysState(StateParts& parts, SessionState& session, const AppEnvironment& env,
                core::SystemLoad& systemLoad, core::IdentifyOverlay& identifyOverlay);
  DisplaysState(const DisplaysState&) = delete;
  DisplaysState& operator=(const DisplaysState&) = delete;

  async::Published<std::vector<core::DisplayInfo>> list;
  async::Published<std::optional<core::HardwareSnapshot>> hardware;
  // Setting it to another display clears `selectedRemoteID`, whoever sets it.
  async::Published<std::optional<std::string>> selectedDisplayKey;
  async::Published<std::optional<std::string>> selectedRemoteID;
  async::Published<std::optional<core::LoadSample>> load;
  // Announced when a window opens or closes or a status changes, not for a notice that
  // changed nothing.
  async::Published<PlayerStatuses> playerStatuses;

  void refreshDisplays();
  async::Task<void> refreshHardware();
  void syncPlayers();
  void sampleLoad();
  // Reads the player windows' statuses and publishes them when they changed.
  void publishPlayerStatuses();
  // The first assignment on the display with this key.
  std::optional<core::Assignment> assignment(const std::string& displayKey) const;
  // The display's 1-based place in `list`; 1 when no display has the key.
  int displayNumber(const std::string& displayKey) const;
  // Shows the identify cards for 5 s on that display, or on every display for none.
  void identify(const std::optional<std::string>& displayKey);
  // The player page address of an assignment.
  std::string playerAddress(const core::Assignment& a) const;

 private:
  StateParts& parts_;
  SessionState& session_;
  const AppEnvironment& env_;
  core::SystemLoad& systemLoad_;
  core::IdentifyOverlay& identifyOverlay_;

  std::map<std::string, platform::x11::Screen> screens_;
  int strainCount_ = 0;
  std::optional<async::MonoTime> lastReliefReload_;  // none: the distant past
  std::optional<std::string> lastSelectedDisplayKey_;
  async::Subscription selectionRule_;
};

}  // namespace app
