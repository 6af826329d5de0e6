#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/Clock.h"
#include "core/AppConfig.h"
#include "core/DisplayInfo.h"
#include "core/HardwareSnapshot.h"
#include "core/LoadSample.h"
#include "core/Log.h"
#include "diagnostics/Check.h"
#include "playback/PlayerStatus.h"
#include "server/Records.h"

namespace diagnostics {

// The five sections of the check, in the order their rows come.
inline constexpr std::string_view kGroupAccount = "Konto und Netzwerk";
inline constexpr std::string_view kGroupDisplays = "Displays und Anschlüsse";
inline constexpr std::string_view kGroupPlayers = "Player";
inline constexpr std::string_view kGroupUnattended = "Autostart und Kiosk-Modus";
inline constexpr std::string_view kGroupPerformance = "Systemleistung";
inline constexpr std::array<std::string_view, 5> kGroups{
    kGroupAccount, kGroupDisplays, kGroupPlayers, kGroupUnattended, kGroupPerformance};

// Where the DisplayLink driver for Linux is offered.
inline constexpr std::string_view kDisplayLinkDownload =
    "https://www.synaptics.com/products/displaylink-graphics/downloads/ubuntu";

// The settings panels a fix can open, as the desktop entries of the common desktops name them;
// the first one installed is offered.
inline constexpr std::array<std::string_view, 6> kDisplaySettingsApps{
    "gnome-display-panel.desktop",     "kcm_kscreen.desktop",
    "xfce-display-settings.desktop",   "cinnamon-settings-display.desktop",
    "mate-display-properties.desktop", "lxqt-config-monitor.desktop"};
inline constexpr std::array<std::string_view, 5> kUsersSettingsApps{
    "gnome-user-accounts-panel.desktop", "gnome-system-panel.desktop", "kcm_users.desktop",
    "cinnamon-settings-users.desktop", "users.desktop"};
inline constexpr std::array<std::string_view, 3> kLoginItemsApps{
    "gnome-session-properties.desktop", "kcm_autostart.desktop", "xfce-session-settings.desktop"};

// An address of a fix that names a desktop entry (a settings panel) rather than a web page.
bool isDesktopEntry(std::string_view address);

// The outcome of a reachability probe of a web address.
struct Reachability {
  bool reachable = false;
  std::int64_t ms = 0;
  std::string message;  // "Fehlercode " + status, or why no answer came
  bool operator==(const Reachability&) const = default;
};

enum class SignInState { unknown, signedOut, signedIn, expired };

// One saved assignment with what the players and the account say about it.
struct PlayerFacts {
  core::Assignment assignment;
  playback::PlayerStatus status;
  std::optional<server::RemoteDevice> remote;  // none while the account's list lacks it
  bool removedInAccount = false;
};

// Everything the rows are made from, filled by the application state during a run.
struct CheckInput {
  bool networkOnline = true;
  std::optional<std::int64_t> pingMs;  // none: the health request failed
  std::string serverHost;
  Reachability player;
  std::string playerHost;
  SignInState signIn = SignInState::unknown;
  std::optional<std::string> email;  // the account's, else the saved one

  std::vector<core::DisplayInfo> displays;  // in the state's order
  std::optional<core::HardwareSnapshot> hardware;
  std::optional<std::string> displaySettingsApp;  // the installed displays settings panel

  std::vector<PlayerFacts> players;  // in the order of the saved assignments
  bool autostartOn = false;
  std::optional<std::string> autoLoginUser;
  std::optional<std::string> usersSettingsApp;
  bool pinStored = false;
  bool kioskActive = false;
  bool kioskEnabled = false;
  bool playersOpen = false;
  bool keepingAwake = false;

  core::LoadSample load;
  std::vector<core::Log::Entry> log;
  async::WallTime now;
};

// A row; `group` is one of the five above.
Check makeRow(std::string id, std::string_view group, std::string title, Check::Status status,
              std::string detail, std::optional<Check::Fix> fix = std::nullopt);

// Every row of the check, in the order they are shown.
std::vector<Check> checkRows(const CheckInput& in);

// The rows of the account and network, of the displays and their adapters.
std::vector<Check> connectionRows(const CheckInput& in);
// The rows of the players (one per saved assignment, or one without any).
std::vector<Check> playerRows(const CheckInput& in);
// The rows of unattended operation and of the machine's load.
std::vector<Check> operationRows(const CheckInput& in);

// The log entries of level warn or error from the last 24 hours before `now`, in their order.
std::vector<core::Log::Entry> recentProblemEntries(const std::vector<core::Log::Entry>& entries,
                                                   async::WallTime now);

}  // namespace diagnostics
