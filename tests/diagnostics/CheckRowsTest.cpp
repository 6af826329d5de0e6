// The rows of the system check, made from plain inputs.

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/CheckRows.h"

namespace {

using diagnostics::Check;
using diagnostics::CheckInput;
using Status = Check::Status;
using Phase = playback::PlayerStatus::Phase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A fixed "now", 50 times 365 days after the clock's epoch. Log entries can be placed exactly 25
// hours or 5 minutes before it, and no result depends on when the test runs.
const async::WallTime kNow = async::WallTime(std::chrono::hours(24 * 365 * 50));

// A connected display whose defaults give no warning. The key is what links it to a player: an
// assignment whose displayKey matches no display in the input counts as unplugged. It also forms
// the row id, "d-" plus the key.
core::DisplayInfo display(const std::string& key, const std::string& name, int width = 1920,
                          int height = 1080, double hz = 60) {
  core::DisplayInfo d;
  d.key = key;
  d.name = name;
  d.vendorID = 0x10ac;  // "DEL"
  d.pixelWidth = width;
  d.pixelHeight = height;
  d.refreshHz = hz;
  d.connection = "HDMI";
  return d;
}

// A running player assigned to the given display. The fingerprint keeps the display's name for the
// time when it is unplugged; that is where "Dell gone" in the expected texts comes from. The
// account's view, remote, stays empty, which means "not known" and gives no warning about missing
// pages.
diagnostics::PlayerFacts player(const std::string& id, const std::string& displayKey) {
  diagnostics::PlayerFacts p;
  p.assignment.deviceID = id;
  p.assignment.deviceCode = "CODE-" + id;
  p.assignment.name = "Schaufenster " + id;
  p.assignment.displayKey = displayKey;
  p.assignment.fingerprint.name = "Dell " + displayKey;
  p.status.phase = Phase::running;
  return p;
}

// A machine where everything is in order.
CheckInput healthy() {
  // The starting point for the cases, each of which changes just what it is about. It has no
  // displays, no players and no processor or graphics figure, so the rows for these are missing or
  // purely informative until a case adds them.
  CheckInput in;
  in.pingMs = 42;
  in.serverHost = "api.quorvel.test";
  // Reachable, milliseconds, and the text of the answer. The text appears in the row only when the
  // first field is false; otherwise the time is shown.
  in.player = {true, 17, "Fehlercode 200"};
  in.playerHost = "play.quorvel.test";
  in.signIn = diagnostics::SignInState::signedIn;
  in.email = "laden@example.test";
  // An empty snapshot, not a missing one. A missing one means the hardware could not be read,
  // which makes the "docks" row a warning and removes the "dl" row.
  in.hardware = core::HardwareSnapshot{};
  in.autostartOn = true;
  in.autoLoginUser = "kiosk";
  in.pinStored = true;
  in.load.memoryUsedGB = 4;
  in.load.memoryTotalGB = 16;
  in.load.appMemoryMB = 300;
  in.load.cores = 8;
  in.now = kNow;
  return in;
}

// Finds a row by id and returns a copy. An empty result is meaningful: several tests use it to
// check that a row is left out altogether.
std::optional<Check> rowOf(const std::vector<Check>& rows, const std::string& id) {
  for (const auto& r : rows) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

// One changed input and the one row it should affect. Only the row with this id is compared; an
// empty fix means that the row must offer no action, not that the action is ignored.
struct RowCase {
  const char* name;
  std::function<void(CheckInput&)> change;
  std::string id;
  Status status;
  std::string detail;
  std::optional<Check::Fix> fix;
};

// Starts every case from a new healthy input, so changes cannot carry over from one case to the
// next. Status, full text and fix are all compared.
void expectRows(const std::vector<RowCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = healthy();
    c.change(in);
    auto row = rowOf(diagnostics::checkRows(in), c.id);
    // If the row is missing, this leaves the helper, because the checks below would read an empty
    // optional. The remaining cases of the same table are then not run; the trace names the one
    // that stopped it.
    ASSERT_TRUE(row) << c.id;
    EXPECT_EQ(row->status, c.status);
    EXPECT_EQ(row->detail, c.detail);
    EXPECT_EQ(row->fix, c.fix);
  }
}

TEST(CheckRows, AccountAndNetwork) {
  // The limit for a slow server is exclusive: 1500 ms is fine, 1501 warns. An empty pingMs means
  // the request failed, which is a failure and not just slow. Missing values must not break the
  // sentence: an empty host leaves a gap and a missing e-mail becomes "?". An expired session and
  // an undecided sign-in both warn and offer the sign-in, but only the expired one says that the
  // players go on running.
  expectRows({
      {"network down", [](CheckInput& in) { in.networkOnline = false; }, "net", Status::fail,
       "Keine Netzwerkverbindung. Die Player zeigen den zuletzt geladenen Inhalt und verbinden "
       "sich automatisch erneut.",
       std::nullopt},
      {"1500 ms is fine", [](CheckInput& in) { in.pingMs = 1500; }, "api", Status::ok,
       "Server api.quorvel.test antwortet nach 1500 ms.", std::nullopt},
      {"1501 ms is slow", [](CheckInput& in) { in.pingMs = 1501; }, "api", Status::warn,
       "Server api.quorvel.test antwortet nach 1501 ms. Die Verbindung ist langsam. Änderungen "
       "werden möglicherweise verzögert übernommen.",
       std::nullopt},
      {"a server address without host", [](CheckInput& in) { in.serverHost.clear(); }, "api",
       Status::ok, "Server  antwortet nach 42 ms.", std::nullopt},
      {"health request failed", [](CheckInput& in) { in.pingMs.reset(); }, "api", Status::fail,
       "Server api.quorvel.test ist nicht erreichbar. Prüfen Sie Internetverbindung, Firewall "
       "und Proxy-Einstellungen.",
       std::nullopt},
      {"player host answers 503",
       [](CheckInput& in) {
         // Not reachable: now the third field is quoted in the text and the time of 0 is not
         // shown.
         in.player = {false, 0, "Fehlercode 503"};
       },
       "play", Status::fail,
       "Player-Server play.quorvel.test ist nicht erreichbar (Fehlercode 503).", std::nullopt},
      {"player host answers", [](CheckInput&) {}, "play", Status::ok,
       "Server play.quorvel.test antwortet nach 17 ms.", std::nullopt},
      {"expired session", [](CheckInput& in) { in.signIn = diagnostics::SignInState::expired; },
       "auth", Status::warn,
       "Ihre Sitzung ist abgelaufen. Die Player laufen weiter. Melden Sie sich erneut an, um "
       "Einstellungen zu verwalten.",
       Check::SignIn{}},
      {"sign-in not decided yet",
       [](CheckInput& in) { in.signIn = diagnostics::SignInState::unknown; }, "auth", Status::warn,
       "Sie sind nicht angemeldet.", Check::SignIn{}},
      {"signed in without any e-mail", [](CheckInput& in) { in.email.reset(); }, "auth", Status::ok,
       "Angemeldet mit ?.", std::nullopt},
  });
}

TEST(CheckRows, Displays) {
  // The refresh rate is shown as a whole number, 59.94 as 60 and 29.5 as 30, and as a dash when it
  // is no number. That alone does not change the status. The parts of the text keep a fixed order:
  // size, rate, connection, adapter, rotation. Parts that do not apply are dropped, except the
  // connection, which is replaced by a note that it is unknown.
  expectRows({
      {"59.94 Hz shows 60",
       [](CheckInput& in) { in.displays = {display("A", "Dell U2720Q", 3840, 2160, 59.94)}; },
       "d-A", Status::ok, "Dell · 3840 × 2160 · 60 Hz · HDMI.", std::nullopt},
      {"29.5 Hz shows 30, no connection known",
       [](CheckInput& in) {
         in.displays = {display("A", "Dell", 1920, 1080, 29.5)};
         // Reset after the display has been stored, since the helper always sets "HDMI".
         in.displays[0].connection.reset();
       },
       "d-A", Status::ok, "Dell · 1920 × 1080 · 30 Hz · Anschlussinformationen nicht verfügbar.",
       std::nullopt},
      {"a refresh rate that is no number",
       [](CheckInput& in) { in.displays = {display("A", "Dell", 1920, 1080, kNaN)}; }, "d-A",
       Status::ok, "Dell · 1920 × 1080 · — Hz · HDMI.", std::nullopt},
      {"rotated, through a guessed adapter and mirrored",
       [](CheckInput& in) {
         auto d = display("A", "Dell");
         d.adapter = "CalDigit TS4";
         // A guessed adapter is introduced with "vermutlich über"; without the flag, as with the
         // D6000 below, it is just "über".
         d.adapterIsGuess = true;
         d.rotation = 90;
         d.isMirrored = true;
         in.displays = {d};
         // The fix opens this settings panel. The next case has the same warning but no panel set,
         // so it offers no action rather than one that opens nothing.
         in.displaySettingsApp = "gnome-display-panel.desktop";
       },
       "d-A", Status::warn,
       "Dell · 1920 × 1080 · 60 Hz · HDMI · vermutlich über CalDigit TS4 · um 90° gedreht. "
       "Dieses Display spiegelt den Inhalt eines anderen Displays. Für unabhängige Inhalte "
       "deaktivieren Sie die Synchronisierung in den Displayeinstellungen des Systems.",
       Check::OpenURL{"gnome-display-panel.desktop", "Displayeinstellungen des Systems öffnen"}},
      {"mirrored on a desktop without a displays panel: no fix",
       [](CheckInput& in) {
         in.displays = {display("A", "Dell")};
         in.displays[0].isMirrored = true;
         in.displays[0].adapter = "Dell D6000";
       },
       "d-A", Status::warn,
       "Dell · 1920 × 1080 · 60 Hz · HDMI · über Dell D6000. Dieses Display spiegelt den Inhalt "
       "eines anderen Displays. Für unabhängige Inhalte deaktivieren Sie die Synchronisierung in "
       "den Displayeinstellungen des Systems.",
       std::nullopt},
      {"no snapshot", [](CheckInput& in) { in.hardware.reset(); }, "docks", Status::warn,
       "Hardwareinformationen konnten nicht abgerufen werden.", std::nullopt},
      {"nothing attached", [](CheckInput&) {}, "docks", Status::info,
       "Keine Dockingstation oder Thunderbolt-Hardware erkannt. Passive USB-C- und "
       "HDMI-Adapter werden möglicherweise nicht einzeln angezeigt.",
       std::nullopt},
      {"a Thunderbolt dock hides the USB docks",
       [](CheckInput& in) {
         // With a dock among the Thunderbolt devices the USB list is dropped, so the same dock is
         // not named a second time under its USB name.
         in.hardware->thunderboltDevices = {"CalDigit TS4 Dock", "OWC Hub"};
         in.hardware->usbDocks = {"CalDigit Dock USB"};
       },
       "docks", Status::info, "CalDigit TS4 Dock, OWC Hub.", std::nullopt},
      {"USB docks after Thunderbolt devices",
       [](CheckInput& in) {
         // A hub is not a dock in this sense: both lists are shown, Thunderbolt first. The doubled
         // "Dell Dell" is the input as given; names are not tidied here.
         in.hardware->thunderboltDevices = {"OWC Hub"};
         in.hardware->usbDocks = {"Dell Dell Dock WD19"};
       },
       "docks", Status::info, "OWC Hub, Dell Dell Dock WD19.", std::nullopt},
  });
  auto in = healthy();
  in.displays = {display("A", "Links"), display("B", "Rechts")};
  auto rows = diagnostics::checkRows(in);
  // The number in the title is the position in the list of displays, counted from 1, while the id
  // follows the key. Reordering the displays therefore changes the title but not the id.
  EXPECT_EQ(rowOf(rows, "d-B")->title, "Display 2 · Rechts");
  in.hardware.reset();
  // Without a snapshot nothing is known about DisplayLink, so the row is left out; the "docks" row
  // already reports the failed reading.
  EXPECT_FALSE(rowOf(diagnostics::checkRows(in), "dl"));
}

TEST(CheckRows, DisplayLink) {
  // Builds the change for one combination of adapter, version and running state. The inner lambda
  // copies its captures because it is called long after this call has returned.
  auto agent = [](bool adapter, std::optional<std::string> version, bool running) {
    return [=](CheckInput& in) {
      if (adapter) in.hardware->displayLinkDevices = {"D6000", "DisplayLink"};
      // No version means not installed; "?" means installed with a version that could not be
      // determined, and it is shown as it stands.
      in.hardware->displayLinkVersion = version;
      in.hardware->displayLinkRunning = running;
    };
  };
  // The adapter decides how much the agent matters. Without one, every state is mere information,
  // and a running flag without a version still reads as not installed. With one, a missing or
  // stopped agent is a failure, since the display depends on it. A download is offered only when
  // the software is missing; a stopped service gets instructions in the text instead.
  expectRows({
      {"no adapter, no agent", agent(false, std::nullopt, true), "dl", Status::info,
       "Kein DisplayLink-Adapter erkannt. DisplayLink Manager wird derzeit nicht benötigt.",
       std::nullopt},
      {"no adapter, agent installed", agent(false, "?", false), "dl", Status::info,
       "Kein DisplayLink-Adapter erkannt. DisplayLink Manager ? ist installiert.", std::nullopt},
      {"no adapter, agent running", agent(false, "5.8", true), "dl", Status::info,
       "Kein DisplayLink-Adapter erkannt. DisplayLink Manager 5.8 ist installiert und läuft.",
       std::nullopt},
      {"adapter without agent", agent(true, std::nullopt, false), "dl", Status::fail,
       "DisplayLink-Adapter erkannt (D6000, DisplayLink). DisplayLink Manager ist nicht "
       "installiert. Installieren Sie die Software, um das Display zu verwenden.",
       Check::OpenURL{std::string(diagnostics::kDisplayLinkDownload),
                      "DisplayLink Manager herunterladen"}},
      {"adapter, agent running: information, not ok", agent(true, "5.8", true), "dl", Status::info,
       "DisplayLink Manager 5.8 ist aktiv. Hohe Auflösungen und Videos können über DisplayLink "
       "zusätzliche Prozessorleistung beanspruchen.",
       std::nullopt},
      {"adapter, agent stopped", agent(true, "5.8", false), "dl", Status::fail,
       "DisplayLink Manager 5.8 ist installiert, aber sein Dienst läuft nicht. Starten Sie den "
       "Dienst „displaylink-driver“ und aktivieren Sie seinen Start beim Hochfahren.",
       std::nullopt},
  });
}

TEST(CheckRows, Players) {
  // Puts the frame rate on the player and the refresh rate on its display, as the row compares the
  // two. The playback mode decides only whether switching to page videos can still be offered.
  auto playing = [](double fps, double hz, std::string playback = "auto") {
    return [=](CheckInput& in) {
      in.displays = {display("A", "Dell", 1920, 1080, hz)};
      in.players = {player("1", "A")};
      in.players[0].status.fps = fps;
      in.players[0].assignment.playback = playback;
    };
  };
  // A player with a number of automatic restarts behind it, known to the account as online.
  auto recoveries = [](int count) {
    return [=](CheckInput& in) {
      in.displays = {display("A", "Dell")};
      in.players = {player("1", "A")};
      in.players[0].status.recoveries = count;
      in.players[0].status.lastError = "Zeitüberschreitung";
      // The optional must hold a value before its fields can be set.
      in.players[0].remote = server::RemoteDevice{};
      in.players[0].remote->online = true;
      // One page is enough to avoid the warning about missing contents, which would otherwise hide
      // what these cases are about.
      in.players[0].remote->page_ids = std::vector<std::string>{"p1"};
    };
  };
  // The refresh rate sets the yardstick for a frame rate: 35 fps is normal at 60 Hz but slow at
  // 120 Hz, and 24 fps is slow at 60 Hz. A slow player is offered page videos unless it already
  // uses them. A frame rate that is no number shows a dash and does not warn. Restarts are
  // mentioned from few on, but 5 is the first count here that turns the row into a warning with a
  // reload; 4 is still fine.
  expectRows({
      {"no assignment, no display", [](CheckInput&) {}, "none", Status::warn,
       "Noch keinem Display ist ein QUORVEL-Bildschirm zugewiesen.", std::nullopt},
      {"no assignment, two displays",
       [](CheckInput& in) {
         // Both displays are free; the fix takes the first one. With no display at all, as in the
         // case above, there is nothing to select and so no fix.
         in.displays = {display("A", "Links"), display("B", "Rechts")};
       },
       "none", Status::warn, "Noch keinem Display ist ein QUORVEL-Bildschirm zugewiesen.",
       Check::SelectDisplay{"A"}},
      {"display unplugged, another free",
       [](CheckInput& in) {
         in.displays = {display("A", "Links"), display("B", "Rechts")};
         // Player 1 holds display A, so the fix for the unplugged player 2 has to suggest B.
         in.players = {player("1", "A"), player("2", "gone")};
       },
       "p-2", Status::warn,
       "Das Display „Dell gone“ ist nicht verbunden. Die Wiedergabe wird bei erneuter "
       "Verbindung automatisch fortgesetzt. Alternativ können Sie den Bildschirm einem anderen "
       "Display zuweisen.",
       Check::SelectDisplay{"B"}},
      {"display unplugged, all taken",
       [](CheckInput& in) {
         in.displays = {display("A", "Links")};
         // The only connected display is taken. Suggesting it would push out player 1, so the row
         // offers nothing.
         in.players = {player("1", "A"), player("2", "gone")};
       },
       "p-2", Status::warn,
       "Das Display „Dell gone“ ist nicht verbunden. Die Wiedergabe wird bei erneuter "
       "Verbindung automatisch fortgesetzt. Alternativ können Sie den Bildschirm einem anderen "
       "Display zuweisen.",
       std::nullopt},
      {"removed in the account and stopped",
       [](CheckInput& in) {
         in.displays = {display("A", "Links")};
         in.players = {player("1", "A")};
         in.players[0].removedInAccount = true;
         // Stopped as well as removed: the removal wins, because starting a screen that the
         // account no longer has would not help. The fix points to the player's own display for a
         // new assignment.
         in.players[0].assignment.enabled = false;
       },
       "p-1", Status::fail,
       "Dieser QUORVEL-Bildschirm wurde aus Ihrem Konto entfernt. Erstellen Sie eine neue "
       "Zuordnung.",
       Check::SelectDisplay{"A"}},
      {"stopped",
       [](CheckInput& in) {
         // The player's display comes second, so the text says "Display 2"; the number is the
         // place in the list, not in the order of the players.
         in.displays = {display("X", "Links"), display("A", "Rechts")};
         in.players = {player("1", "A")};
         in.players[0].assignment.enabled = false;
       },
       "p-1", Status::warn, "Wiedergabe gestoppt auf Display 2.", Check::Start{"1"}},
      {"recovering without a known cause",
       [](CheckInput& in) {
         in.displays = {display("A", "Links")};
         in.players = {player("1", "A")};
         // No lastError is set, so the text names an unknown cause instead of leaving empty space
         // after the colon.
         in.players[0].status.phase = Phase::recovering;
       },
       "p-1", Status::fail,
       "Wiedergabe fehlgeschlagen auf Display 1: unbekannte Ursache. Ein erneuter "
       "Verbindungsversuch erfolgt automatisch.",
       Check::Reload{"1"}},
      {"the account's screen has no pages",
       [](CheckInput& in) {
         in.displays = {display("A", "Links")};
         in.players = {player("1", "A")};
         // A remote device without pages. The player is running, so this is a warning and not a
         // failure. It differs from a player without any remote, where the pages are simply not
         // known.
         in.players[0].remote = server::RemoteDevice{};
       },
       "p-1", Status::warn, "Wiedergabe aktiv auf Display 1, jedoch ohne zugewiesene Inhalte.",
       Check::SelectDisplay{"A"}},
      {"24 fps at 60 Hz", playing(24, 60), "p-1", Status::warn,
       "Wiedergabe aktiv auf Display 1, derzeit mit 24 fps statt möglichen 60 Hz. Die "
       "Systemleistung reicht für diese Inhalte möglicherweise nicht aus.",
       Check::UseVideo{"1"}},
      {"24 fps at 60 Hz, already on page videos", playing(24, 60, "video"), "p-1", Status::warn,
       "Wiedergabe aktiv auf Display 1, derzeit mit 24 fps statt möglichen 60 Hz. Die "
       "Systemleistung reicht für diese Inhalte möglicherweise nicht aus.",
       std::nullopt},
      {"35 fps at 60 Hz plays normally", playing(35, 60), "p-1", Status::ok,
       "Wiedergabe aktiv auf Display 1, 35 fps.", std::nullopt},
      {"35 fps at 120 Hz is slow", playing(35, 120), "p-1", Status::warn,
       "Wiedergabe aktiv auf Display 1, derzeit mit 35 fps statt möglichen 120 Hz. Die "
       "Systemleistung reicht für diese Inhalte möglicherweise nicht aus.",
       Check::UseVideo{"1"}},
      {"a frame rate that is no number", playing(kNaN, 60), "p-1", Status::ok,
       "Wiedergabe aktiv auf Display 1, — fps.", std::nullopt},
      {"4 recoveries", recoveries(4), "p-1", Status::ok,
       "Wiedergabe aktiv auf Display 1, in QUORVEL als online registriert, 4 automatische "
       "Wiederherstellungen (zuletzt: Zeitüberschreitung).",
       std::nullopt},
      {"5 recoveries", recoveries(5), "p-1", Status::warn,
       "Wiedergabe aktiv auf Display 1, in QUORVEL als online registriert, 5 automatische "
       "Wiederherstellungen (zuletzt: Zeitüberschreitung).",
       Check::Reload{"1"}},
  });
}

TEST(CheckRows, UnattendedOperation) {
  // Each row here weighs one condition for running without supervision. For the kiosk row, active
  // and merely enabled are separate: enabled alone means it takes effect at the next start. The
  // "awake" row depends on two flags: with no player open, sleeping is fine and just noted; with
  // players open, it is ok only if something really keeps the machine awake. Missing autostart and
  // a missing PIN warn with a direct fix, while a battery warning has none, since no click can
  // plug in a power supply.
  expectRows({
      {"autostart on", [](CheckInput&) {}, "auto", Status::ok,
       "QUORVEL Vistaro startet bei der Anmeldung am Rechner automatisch.", std::nullopt},
      {"autostart off", [](CheckInput& in) { in.autostartOn = false; }, "auto", Status::warn,
       "Der automatische Start ist deaktiviert. Nach einem Neustart müssen Sie die Wiedergabe "
       "manuell starten.",
       Check::EnableAutostart{}},
      {"automatic login", [](CheckInput&) {}, "login", Status::ok,
       "Der Benutzer „kiosk“ wird beim Einschalten automatisch angemeldet.", std::nullopt},
      {"no automatic login",
       [](CheckInput& in) {
         in.autoLoginUser.reset();
         // The panel the fix opens. Automatic login is a setting of the system, so the row can
         // only lead there and not switch it on.
         in.usersSettingsApp = "gnome-user-accounts-panel.desktop";
       },
       "login", Status::warn,
       "Ohne automatische Anmeldung bleibt der Rechner nach einem Neustart am Anmeldefenster. "
       "Für den unbeaufsichtigten Betrieb finden Sie die Einstellung unter „Einstellungen des "
       "Systems → Benutzer“. Bei verschlüsseltem Benutzerordner ist eine automatische Anmeldung "
       "nicht verfügbar.",
       Check::OpenURL{"gnome-user-accounts-panel.desktop", "„Benutzer“ öffnen"}},
      {"PIN stored", [](CheckInput&) {}, "pin", Status::ok,
       "PIN eingerichtet. Zum Verlassen des Kiosk-Modus verwenden Sie Strg+Alt+Super+K und Ihre "
       "PIN.",
       std::nullopt},
      {"no PIN", [](CheckInput& in) { in.pinStored = false; }, "pin", Status::warn,
       "Legen Sie eine Verwaltungs-PIN fest, um den Kiosk-Modus zu aktivieren.", Check::SetPIN{}},
      {"kiosk off", [](CheckInput&) {}, "kiosk", Status::info,
       "Deaktiviert. Die Player werden als reguläre Fenster angezeigt; die Leisten des Desktops "
       "bleiben verfügbar.",
       std::nullopt},
      {"kiosk at next start", [](CheckInput& in) { in.kioskEnabled = true; }, "kiosk", Status::info,
       "Wird beim nächsten Start aktiviert", std::nullopt},
      {"kiosk active", [](CheckInput& in) { in.kioskActive = true; }, "kiosk", Status::info,
       "Aktiv", std::nullopt},
      {"no players", [](CheckInput&) {}, "awake", Status::info,
       "Keine aktive Wiedergabe. Der Rechner kann in den Ruhezustand wechseln.", std::nullopt},
      {"players kept awake", [](CheckInput& in) { in.playersOpen = in.keepingAwake = true; },
       "awake", Status::ok, "Während der Wiedergabe bleiben Rechner und Displays aktiv.",
       std::nullopt},
      {"players, nothing keeps them awake", [](CheckInput& in) { in.playersOpen = true; }, "awake",
       Status::warn, "Der Ruhezustand konnte nicht verhindert werden.", std::nullopt},
      {"on battery", [](CheckInput& in) { in.load.onBattery = true; }, "power", Status::warn,
       "Der Rechner wird über die Batterie betrieben. Für den Dauerbetrieb wird die "
       "Stromversorgung über ein Netzteil empfohlen.",
       std::nullopt},
  });
  // The row exists only on battery; on mains it is left out instead of reporting ok.
  EXPECT_FALSE(rowOf(diagnostics::checkRows(healthy()), "power"));
}

TEST(CheckRows, Performance) {
  // Sets the load together with two machine names, which the row adds after the core count.
  auto cpu = [](double percent) {
    return [=](CheckInput& in) {
      in.load.cpuPercent = percent;
      in.hardware->chip = "Intel i7";
      in.hardware->macModel = "NUC12";
    };
  };
  auto memory = [](int pressure) {
    return [=](CheckInput& in) {
      // 7.25 lies exactly halfway and is shown as 7,2, since such values go to the even digit. The
      // total is shown without places and 412.4 MB becomes 412.
      in.load.memoryUsedGB = 7.25;
      in.load.memoryTotalGB = 16;
      in.load.appMemoryMB = 412.4;
      // The levels are those of SystemLoad, 1, 2 and 4. A 3 is not among them, yet it must still
      // give a row: it warns, with the normal label.
      in.load.memoryPressure = pressure;
    };
  };
  // Limits are compared with the measured value, not with the rounded one shown: a graphics load
  // of 90.4 warns although the text says 90 %, and exactly 90 is fine. For the processor the same
  // holds at 85. A load that is no number shows a dash and does not warn.
  expectRows({
      {"cpu at 85 is fine", cpu(85), "cpu", Status::ok,
       "85 % Auslastung bei 8 Prozessorkernen · Intel i7 · NUC12.", std::nullopt},
      {"cpu above 85", cpu(85.5), "cpu", Status::warn,
       "86 % Auslastung bei 8 Prozessorkernen · Intel i7 · NUC12.", std::nullopt},
      {"cpu figure that is no number", cpu(kNaN), "cpu", Status::ok,
       "— % Auslastung bei 8 Prozessorkernen · Intel i7 · NUC12.", std::nullopt},
      {"cpu without machine names",
       [](CheckInput& in) {
         in.load.cpuPercent = 12.4;
         // The load does not come from the snapshot, so the row stays and only the machine names
         // disappear.
         in.hardware.reset();
       },
       "cpu", Status::ok, "12 % Auslastung bei 8 Prozessorkernen.", std::nullopt},
      {"no gpu figure", [](CheckInput&) {}, "gpu", Status::info,
       "Die GPU-Auslastung ist auf diesem Rechner nicht verfügbar.", std::nullopt},
      {"gpu at 90 is fine",
       [](CheckInput& in) {
         in.load.gpuPercent = 90;
         // Two graphics units, but the text names just the first.
         in.hardware->gpuNames = {"Intel Iris Xe", "AMD"};
       },
       "gpu", Status::ok, "90 % Auslastung · Intel Iris Xe.", std::nullopt},
      {"gpu above 90", [](CheckInput& in) { in.load.gpuPercent = 90.4; }, "gpu", Status::warn,
       "90 % Auslastung.", std::nullopt},
      {"memory normal", memory(1), "ram", Status::ok,
       "7,2 von 16 GB belegt · Speicherdruck: Normal · Vistaro: 412 MB (ohne "
       "Player-Webprozesse)",
       std::nullopt},
      {"memory short", memory(2), "ram", Status::warn,
       "7,2 von 16 GB belegt · Speicherdruck: Knapp · Vistaro: 412 MB (ohne Player-Webprozesse)",
       std::nullopt},
      {"memory level 3 warns with a normal label", memory(3), "ram", Status::warn,
       "7,2 von 16 GB belegt · Speicherdruck: Normal · Vistaro: 412 MB (ohne "
       "Player-Webprozesse)",
       std::nullopt},
      {"memory critical", memory(4), "ram", Status::fail,
       "7,2 von 16 GB belegt · Speicherdruck: Kritisch · Vistaro: 412 MB (ohne "
       "Player-Webprozesse)",
       std::nullopt},
      {"slightly warm", [](CheckInput& in) { in.load.thermal = core::ThermalState::fair; },
       "thermal", Status::ok, "Temperaturzustand: Leicht erhöht.", std::nullopt},
      {"hot", [](CheckInput& in) { in.load.thermal = core::ThermalState::serious; }, "thermal",
       Status::fail,
       "Temperaturzustand: Hoch – Leistung wird reduziert. Stellen Sie eine ausreichende "
       "Belüftung sicher oder verwenden Sie bei Bedarf Seitenvideos.",
       std::nullopt},
      {"two 4K displays playing",
       [](CheckInput& in) {
         in.displays = {display("A", "L", 3840, 2160), display("B", "R", 3840, 2160),
                        display("C", "frei", 3840, 2160)};
         // Only displays with an enabled player count: C's player is stopped and D is not
         // connected. That leaves two of 3840 × 2160 = 8,294,400 pixels, together 16,588,800 or
         // 16,6 megapixels. Counting C as well would give 24,9.
         in.players = {player("1", "A"), player("2", "B"), player("3", "C"), player("4", "D")};
         in.players[2].assignment.enabled = false;
       },
       "pixels", Status::info,
       "Alle Player zusammen verwenden 16,6 Megapixel Bildfläche (4K: 8,3 Megapixel).",
       std::nullopt},
      {"old and info entries do not count",
       [](CheckInput& in) {
         using Level = core::Log::Level;
         // Both entries are excluded for different reasons: the error is older than 24 hours, and
         // the recent one is only information.
         in.log = {{1, kNow - std::chrono::hours(25), Level::error, "alt"},
                   {2, kNow - std::chrono::hours(1), Level::info, "Info"}};
       },
       "log", Status::ok,
       "In dieser Sitzung wurden innerhalb der letzten 24 Stunden keine Warnungen oder Fehler "
       "aufgezeichnet.",
       std::nullopt},
      {"one recent error, quoted on one line",
       [](CheckInput& in) {
         using Level = core::Log::Level;
         // One entry counts, and it is the one quoted, although a later information entry follows
         // it. Its line feed becomes a space. The quote is cut to 200 characters: "Seite antwortet
         // nicht " takes 22, which leaves 178 of the 300 x.
         in.log = {{1, kNow - std::chrono::hours(25), Level::error, "alt"},
                   {2, kNow - std::chrono::minutes(5), Level::error,
                    "Seite\nantwortet nicht " + std::string(300, 'x')},
                   {3, kNow - std::chrono::minutes(1), Level::info, "später"}};
       },
       "log", Status::info,
       "Seit dem Start wurden 1 Warnungen oder Fehler erfasst. Letzter Eintrag: Seite antwortet "
       "nicht " +
           std::string(200 - 22, 'x'),
       std::nullopt},
  });
  auto in = healthy();
  // No measured load and no playing display: the rows are left out rather than shown with 0.
  EXPECT_FALSE(rowOf(diagnostics::checkRows(in), "cpu"));
  EXPECT_FALSE(rowOf(diagnostics::checkRows(in), "pixels"));
}

TEST(CheckRows, ComeInTheirOrderAndGroups) {
  auto in = healthy();
  // Set up so that the rows that are otherwise left out appear as well: two displays, two players,
  // battery power and a processor load.
  in.displays = {display("A", "Links"), display("B", "Rechts")};
  // The players are listed in reverse on purpose: their rows follow the order of this list, so
  // "p-2" comes before "p-1", while the display rows follow the displays.
  in.players = {player("2", "B"), player("1", "A")};
  in.load.onBattery = true;
  in.load.cpuPercent = 20;
  auto rows = diagnostics::checkRows(in);
  std::vector<std::string> ids, groups;
  for (const auto& r : rows) {
    ids.push_back(r.id);
    // A group is noted only when it differs from the one before. If the rows of one group were
    // split by another, its name would appear twice and the comparison with kGroups would fail.
    if (groups.empty() || groups.back() != r.group) groups.push_back(r.group);
  }
  // The complete order of all rows. "none" is not among them because players are assigned. A new
  // row has to be added here at its place.
  EXPECT_EQ(ids, (std::vector<std::string>{"net",   "api",     "play",   "auth",  "d-A",  "d-B",
                                           "docks", "dl",      "p-2",    "p-1",   "auto", "login",
                                           "pin",   "kiosk",   "awake",  "power", "cpu",  "gpu",
                                           "ram",   "thermal", "pixels", "log"}));
  EXPECT_EQ(groups,
            (std::vector<std::string>{diagnostics::kGroups.begin(), diagnostics::kGroups.end()}));
}

TEST(CheckRows, ProblemRowsAreWarningsAndFailures) {
  std::vector<Check> rows;
  // The positions matter: 1, 2 and 5 are the problems, with ok and information rows around them.
  // The rows after the eighth are all ok.
  const std::vector<Status> statuses = {Status::ok,   Status::warn, Status::fail, Status::info,
                                        Status::info, Status::fail, Status::info, Status::info};
  for (std::size_t i = 0; i < 21; ++i) {
    rows.push_back({std::to_string(i), "Player", "", i < statuses.size() ? statuses[i] : Status::ok,
                    "", std::nullopt});
  }
  auto problems = diagnostics::problemRows(rows);
  // Information rows are not problems. The three that remain keep their order, so the first is row
  // 1 and the last is row 5.
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].id, "1");
  EXPECT_EQ(problems[2].id, "5");
}

}  // namespace
