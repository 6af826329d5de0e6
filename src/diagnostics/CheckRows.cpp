/*
 * Turns a filled CheckInput into the rows of the system check. The row functions here probe
 * nothing themselves: each reads the input, picks a status and a German text, and builds its Check
 * through makeRow. connectionRows fixes the order of the account, display, dock and DisplayLink
 * rows, and checkRows appends the player and operation rows behind them. Two small helpers stand
 * apart from the rows: one tells settings panels from web pages, the other filters the log.
 */
#include "diagnostics/CheckRows.h"

#include <algorithm>
#include <cctype>

#include "core/DisplayVendors.h"
#include "core/GermanNumber.h"
#include "core/LogText.h"
#include "diagnostics/HardwareProbe.h"

namespace diagnostics {
namespace {

using Status = Check::Status;

// Compares byte by byte, so only single-byte letters match across case. An empty `part` is found
// in every text except an empty one.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    // std::tolower is undefined for negative values, which a plain char can hold for the bytes of
    // UTF-8 names; hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

Check networkRow(const CheckInput& in) {
  const std::string title = "Netzwerk";
  if (in.networkOnline) {
    return makeRow("net", kGroupAccount, title, Status::ok, "Netzwerkverbindung besteht.");
  }
  return makeRow("net", kGroupAccount, title, Status::fail,
                 "Keine Netzwerkverbindung. Die Player zeigen den zuletzt geladenen Inhalt und "
                 "verbinden sich automatisch erneut.");
}

Check serverRow(const CheckInput& in) {
  const std::string title = "QUORVEL-Verbindung";
  if (!in.pingMs) {
    return makeRow("api", kGroupAccount, title, Status::fail,
                   "Server " + in.serverHost +
                       " ist nicht erreichbar. Prüfen Sie Internetverbindung, Firewall und "
                       "Proxy-Einstellungen.");
  }
  auto detail =
      "Server " + in.serverHost + " antwortet nach " + std::to_string(*in.pingMs) + " ms.";
  // The limit itself still counts as good: 1500 ms gives ok, 1501 ms gives warn with the hint
  // about delays added to the same sentence.
  if (*in.pingMs <= 1500) return makeRow("api", kGroupAccount, title, Status::ok, detail);
  return makeRow("api", kGroupAccount, title, Status::warn,
                 detail +
                     " Die Verbindung ist langsam. Änderungen werden möglicherweise verzögert "
                     "übernommen.");
}

Check playerHostRow(const CheckInput& in) {
  const std::string title = "Player-Verbindung";
  if (in.player.reachable) {
    return makeRow(
        "play", kGroupAccount, title, Status::ok,
        "Server " + in.playerHost + " antwortet nach " + std::to_string(in.player.ms) + " ms.");
  }
  return makeRow("play", kGroupAccount, title, Status::fail,
                 "Player-Server " + in.playerHost + " ist nicht erreichbar (" +
                     core::oneLine(in.player.message) + ").");
}

Check sessionRow(const CheckInput& in) {
  const std::string title = "Kontositzung";
  switch (in.signIn) {
    case SignInState::expired:
      return makeRow(
          "auth", kGroupAccount, title, Status::warn,
          "Ihre Sitzung ist abgelaufen. Die Player laufen weiter. Melden Sie sich erneut "
          "an, um Einstellungen zu verwalten.",
          Check::SignIn{});
    case SignInState::signedIn:
      return makeRow("auth", kGroupAccount, title, Status::ok,
                     "Angemeldet mit " + core::oneLine(in.email.value_or("?")) + ".");
    // Both states share the row below the switch. Without a default case, a compiler with switch
    // warnings on reports a state added to SignInState later.
    case SignInState::unknown:
    case SignInState::signedOut:
      break;
  }
  return makeRow("auth", kGroupAccount, title, Status::warn, "Sie sind nicht angemeldet.",
                 Check::SignIn{});
}

// `number` is the display's position counted from 1 and appears only in the title. The row's id
// comes from the display's key instead, so it does not shift when the order of the displays
// changes.
Check displayRow(const CheckInput& in, const core::DisplayInfo& d, int number) {
  // The text is built without its final full stop, because adapter and rotation may still follow;
  // each return below adds the stop itself.
  auto detail = core::vendorName(d) + " · " + std::to_string(d.pixelWidth) + " × " +
                std::to_string(d.pixelHeight) + " · " + core::germanNumber(d.refreshHz) + " Hz · " +
                d.connection.value_or("Anschlussinformationen nicht verfügbar");
  if (d.adapter) detail += (d.adapterIsGuess ? " · vermutlich über " : " · über ") + *d.adapter;
  if (d.rotation != 0) detail += " · um " + std::to_string(d.rotation) + "° gedreht";
  auto title = "Display " + std::to_string(number) + " · " + d.name;
  if (!d.isMirrored) return makeRow("d-" + d.key, kGroupDisplays, title, Status::ok, detail + ".");
  // Without an installed settings panel the row still warns, but it offers no button.
  std::optional<Check::Fix> fix;
  if (in.displaySettingsApp) {
    fix = Check::OpenURL{*in.displaySettingsApp, "Displayeinstellungen des Systems öffnen"};
  }
  return makeRow(
      "d-" + d.key, kGroupDisplays, title, Status::warn,
      detail +
          ". Dieses Display spiegelt den Inhalt eines anderen Displays. Für unabhängige "
          "Inhalte deaktivieren Sie die Synchronisierung in den Displayeinstellungen des "
          "Systems.",
      fix);
}

Check docksRow(const CheckInput& in) {
  const std::string title = "Dockingstationen und Adapter";
  if (!in.hardware) {
    return makeRow("docks", kGroupDisplays, title, Status::warn,
                   "Hardwareinformationen konnten nicht abgerufen werden.");
  }
  const auto& hw = *in.hardware;
  // A copy, since USB docks are added to it and the input must stay as it is.
  auto list = hw.thunderboltDevices;
  bool thunderboltDock = std::any_of(list.begin(), list.end(), [](const std::string& name) {
    return containsIgnoringCase(name, "dock");
  });
  for (const auto& dock : hw.usbDocks) {
    // A dock attached by Thunderbolt can show up on the USB bus as well. With "Acme Dock" from
    // Thunderbolt and "Acme USB Dock" from USB, only the first is listed.
    if (thunderboltDock && containsIgnoringCase(dock, "dock")) continue;  // the same dock
    list.push_back(dock);
  }
  // Finding nothing is normal on many machines, so the status is info, which also keeps the row
  // out of problemRows.
  if (list.empty()) {
    return makeRow("docks", kGroupDisplays, title, Status::info,
                   "Keine Dockingstation oder Thunderbolt-Hardware erkannt. Passive USB-C- und "
                   "HDMI-Adapter werden möglicherweise nicht einzeln angezeigt.");
  }
  std::string joined;
  for (const auto& name : list) joined += (joined.empty() ? "" : ", ") + name;
  return makeRow("docks", kGroupDisplays, title, Status::info, joined + ".");
}

// The cases are tested in a fixed order: no adapter (info), adapter without the manager (fail,
// with a download), manager running (info), manager stopped (fail, with instructions in the text
// but no button). Each later case relies on the earlier ones having returned, so `*agent.version`
// is only read where it is set.
Check displayLinkRow(const CheckInput& in) {
  const std::string title = "DisplayLink";
  auto agent = displayLinkAgent(in.hardware);
  if (!agent.adapters) {
    std::string detail = "Kein DisplayLink-Adapter erkannt. ";
    if (!agent.version) {
      detail += "DisplayLink Manager wird derzeit nicht benötigt.";
    } else {
      // The version can be "?", which the hardware probe sets when it finds the program but no
      // installed package.
      detail += "DisplayLink Manager " + *agent.version + " ist installiert" +
                (agent.running ? " und läuft" : "") + ".";
    }
    return makeRow("dl", kGroupDisplays, title, Status::info, detail);
  }
  if (!agent.version) {
    std::string devices;
    // Reads the snapshot without a test of its own; connectionRows calls this function only when
    // there is one.
    for (const auto& name : in.hardware->displayLinkDevices) {
      devices += (devices.empty() ? "" : ", ") + name;
    }
    return makeRow(
        "dl", kGroupDisplays, title, Status::fail,
        "DisplayLink-Adapter erkannt (" + devices +
            "). DisplayLink Manager ist nicht installiert. Installieren Sie die Software, "
            "um das Display zu verwenden.",
        Check::OpenURL{std::string(kDisplayLinkDownload), "DisplayLink Manager herunterladen"});
  }
  if (agent.running) {
    return makeRow(
        "dl", kGroupDisplays, title, Status::info,
        "DisplayLink Manager " + *agent.version +
            " ist aktiv. Hohe Auflösungen und Videos können über DisplayLink zusätzliche "
            "Prozessorleistung beanspruchen.");
  }
  return makeRow("dl", kGroupDisplays, title, Status::fail,
                 "DisplayLink Manager " + *agent.version +
                     " ist installiert, aber sein Dienst läuft nicht. Starten Sie den Dienst "
                     "„displaylink-driver“ und aktivieren Sie seinen Start beim Hochfahren.");
}

}  // namespace

// The braces fill Check by position, so their order must match its fields. The id, group and title
// are all strings: swapping them would still compile and put texts in the wrong place.
Check makeRow(std::string id, std::string_view group, std::string title, Status status,
              std::string detail, std::optional<Check::Fix> fix) {
  return {std::move(id), std::string(group), std::move(title),
          status,        std::move(detail),  std::move(fix)};
}

// A web address has a colon after its scheme and a path has a slash, so neither passes even if it
// ends in ".desktop"; "users.desktop" does.
bool isDesktopEntry(std::string_view address) {
  return address.ends_with(".desktop") && address.find(':') == std::string_view::npos &&
         address.find('/') == std::string_view::npos;
}

std::vector<core::Log::Entry> recentProblemEntries(const std::vector<core::Log::Entry>& entries,
                                                   async::WallTime now) {
  std::vector<core::Log::Entry> out;
  for (const auto& e : entries) {
    if (e.level == core::Log::Level::info) continue;
    // The bound is exclusive: an entry 86399 s old is kept, one exactly 86400 s old is dropped.
    // Entries stamped later than `now` are kept too.
    if (e.time > now - std::chrono::seconds(86400)) out.push_back(e);
  }
  return out;
}

// With two displays and a hardware snapshot this gives 4 + 2 + 1 + 1 = 8 rows.
std::vector<Check> connectionRows(const CheckInput& in) {
  std::vector<Check> rows{networkRow(in), serverRow(in), playerHostRow(in), sessionRow(in)};
  for (std::size_t i = 0; i < in.displays.size(); ++i) {
    rows.push_back(displayRow(in, in.displays[i], static_cast<int>(i) + 1));
  }
  rows.push_back(docksRow(in));
  // Without a snapshot docksRow has already warned that the hardware is unknown, so a DisplayLink
  // row would have nothing to report.
  if (in.hardware) rows.push_back(displayLinkRow(in));
  return rows;
}

std::vector<Check> checkRows(const CheckInput& in) {
  auto rows = connectionRows(in);
  // The elements of a braced list are const. Taking `part` by value makes a copy that may be
  // changed, so the move iterators can really move its rows into the result.
  for (auto part : {playerRows(in), operationRows(in)}) {
    rows.insert(rows.end(), std::make_move_iterator(part.begin()),
                std::make_move_iterator(part.end()));
  }
  return rows;
}

}  // namespace diagnostics
