#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppState.h"
#include "core/AppConfig.h"
#include "core/DisplayInfo.h"
#include "playback/PlayerStatus.h"
#include "server/Records.h"
#include "ui/kit/StatusTag.h"

namespace ui::displays {

// Text from outside (account data, display names) fit for a label: control characters become
// blanks and broken UTF-8 is mended; the label, not the data, decides where it is cut.
std::string shown(std::string_view text);

// "2 Displays verbunden · 1 mit QUORVEL-Bildschirm".
std::string displaysSubtitle(int displays, int assigned);
// The kiosk button's tooltip: the hot key when an admin PIN is stored, else where to set one.
std::string kioskTooltip(bool pinStored);

// A display's status tag: a text and a tone.
struct Tag {
  std::string text;
  kit::StatusTag::Tone tone = kit::StatusTag::Tone::neutral;
  friend bool operator==(const Tag&, const Tag&) = default;
};
// From the display's assignment (none: no screen), whether its screen is gone from the account,
// and its player's phase.
Tag statusTag(const std::optional<core::Assignment>& assignment, bool removedInAccount,
              playback::PlayerStatus::Phase phase);
// The same read from the state for a display.
Tag statusTag(app::AppState& state, const core::DisplayInfo& display);

// What the inspector pane shows.
enum class InspectorChoice { otherScreen, display, nothing };
// A selected account screen that is among the other screens first, then a selected display
// that is attached, else nothing.
InspectorChoice inspectorChoice(const std::optional<std::string>& selectedRemoteID,
                                const std::vector<server::RemoteDevice>& otherScreens,
                                const std::optional<std::string>& selectedDisplayKey,
                                const std::vector<core::DisplayInfo>& displays);

// A screen's title: its name, else its code.
std::string screenTitle(const server::RemoteDevice& device);
// The line under an account screen's name in the list of other screens.
std::string remoteSubtitle(const server::RemoteDevice& device,
                           const std::vector<server::RemotePage>& pages);
// Where this machine's page videos come from.
std::string pageVideosFact(const core::AppConfig& config);
// "Zuletzt mit „…“ verbunden · …" of a detached assignment.
std::string detachedDetail(const core::Assignment& assignment);
// The line under a list cut short: "… und 12 weitere".
std::string moreRows(std::size_t leftOut);

}  // namespace ui::displays
