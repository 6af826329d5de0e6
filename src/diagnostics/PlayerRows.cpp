// The rows of the players: one per saved assignment, or one that says there is none.

#include <algorithm>

#include "core/GermanNumber.h"
#include "core/LogText.h"
#include "diagnostics/CheckRows.h"

namespace diagnostics {
namespace {

using Status = Check::Status;
using Phase = playback::PlayerStatus::Phase;

// Passes a missing key on as a missing fix, so callers can hand over a search result without
// testing it.
std::optional<Check::Fix> selectDisplay(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  return Check::SelectDisplay{*key};
}

// The first display that no saved assignment uses.
std::optional<std::string> firstFreeDisplay(const CheckInput& in) {
  // Stopped assignments still occupy their display here, because the enabled flag is not looked
  // at.
  for (const auto& d : in.displays) {
    bool taken = std::any_of(in.players.begin(), in.players.end(), [&](const PlayerFacts& p) {
      return p.assignment.displayKey == d.key;
    });
    if (!taken) return d.key;
  }
  return std::nullopt;
}

// The conditions are tested in order and the first that applies returns, so each row reports one
// problem. The order matters: a removed or stopped player is not also reported as failing or slow.
Check playerRow(const CheckInput& in, const PlayerFacts& p) {
  const auto& a = p.assignment;
  const auto& s = p.status;
  Check c{"p-" + a.deviceID,
          std::string(kGroupPlayers),
          "„" + a.name + "“ (" + a.deviceCode + ")",
          Status::ok,
          "",
          std::nullopt};
  auto display = std::find_if(in.displays.begin(), in.displays.end(),
                              [&](const core::DisplayInfo& d) { return d.key == a.displayKey; });
  // Has to be the first test, since everything after it dereferences the display. The fix offers a
  // free display, or is absent when all are taken.
  if (display == in.displays.end()) {
    c.status = Status::warn;
    c.detail = "Das Display „" + a.fingerprint.name +
               "“ ist nicht verbunden. Die Wiedergabe wird bei erneuter Verbindung automatisch "
               "fortgesetzt. Alternativ können Sie den Bildschirm einem anderen Display zuweisen.";
    c.fix = selectDisplay(firstFreeDisplay(in));
    return c;
  }
  // Displays are numbered from 1 by their position in the list: the first entry is "Display 1".
  auto location = "auf Display " + std::to_string(display - in.displays.begin() + 1);
  if (p.removedInAccount) {
    c.status = Status::fail;
    c.detail =
        "Dieser QUORVEL-Bildschirm wurde aus Ihrem Konto entfernt. Erstellen Sie eine neue "
        "Zuordnung.";
    c.fix = Check::SelectDisplay{display->key};
    return c;
  }
  if (!a.enabled) {
    c.status = Status::warn;
    c.detail = "Wiedergabe gestoppt " + location + ".";
    c.fix = Check::Start{a.deviceID};
    return c;
  }
  if (s.phase == Phase::recovering) {
    c.status = Status::fail;
    c.detail = "Wiedergabe fehlgeschlagen " + location + ": " +
               core::oneLine(s.lastError.value_or("unbekannte Ursache")) +
               ". Ein erneuter Verbindungsversuch erfolgt automatisch.";
    c.fix = Check::Reload{a.deviceID};
    return c;
  }
  // A missing page list counts as empty. Without remote data the test is skipped, because nothing
  // is then known about the assigned content.
  if (p.remote && p.remote->page_ids.value_or(std::vector<std::string>{}).empty()) {
    c.status = Status::warn;
    c.detail = "Wiedergabe aktiv " + location + ", jedoch ohne zugewiesene Inhalte.";
    c.fix = Check::SelectDisplay{display->key};
    return c;
  }
  // Both limits must be undercut. At 60 Hz the bound is 30 fps, so 35 passes; at 144 Hz half would
  // be 72, but the 40 applies, so 50 passes and 39 warns.
  if (s.fps && *s.fps < 40 && *s.fps < display->refreshHz / 2) {
    c.status = Status::warn;
    c.detail = "Wiedergabe aktiv " + location + ", derzeit mit " + core::germanNumber(*s.fps) +
               " fps statt möglichen " + core::germanNumber(display->refreshHz) +
               " Hz. Die Systemleistung reicht für diese Inhalte möglicherweise nicht aus.";
    // A player already set to video gets the warning without a fix, as there is nothing left to
    // switch to.
    if (a.playback != "video") c.fix = Check::UseVideo{a.deviceID};
    return c;
  }
  // From here the player counts as active, and the sentence grows by whichever facts are known.
  c.detail = "Wiedergabe aktiv " + location;
  if (p.remote) {
    c.detail += p.remote->online ? ", in QUORVEL als online registriert"
                                 : ", Online-Status in QUORVEL noch ausstehend";
  }
  if (s.fps) c.detail += ", " + core::germanNumber(*s.fps) + " fps";
  if (s.recoveries > 0) {
    c.detail += ", " + std::to_string(s.recoveries) + " automatische Wiederherstellungen";
    if (s.lastError) c.detail += " (zuletzt: " + core::oneLine(*s.lastError) + ")";
  }
  c.detail += ".";
  // Up to four recoveries are only mentioned; the fifth turns the row into a warning with a
  // reload, though playback is active.
  if (s.recoveries >= 5) {
    c.status = Status::warn;
    c.fix = Check::Reload{a.deviceID};
  }
  return c;
}

}  // namespace

std::vector<Check> playerRows(const CheckInput& in) {
  if (in.players.empty()) {
    // Without a connected display the row still warns but has no fix.
    std::optional<std::string> first;
    if (!in.displays.empty()) first = in.displays.front().key;
    return {Check{"none", std::string(kGroupPlayers), "Bildschirmzuordnungen", Status::warn,
                  "Noch keinem Display ist ein QUORVEL-Bildschirm zugewiesen.",
                  selectDisplay(first)}};
  }
  std::vector<Check> rows;
  for (const auto& p : in.players) rows.push_back(playerRow(in, p));
  return rows;
}

}  // namespace diagnostics
