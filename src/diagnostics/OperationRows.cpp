// The rows of unattended operation (autostart, automatic login, PIN, kiosk, sleep, power) and
// of the machine's load (processor, graphics, memory, heat, playback area, log).

#include <algorithm>

#include "core/GermanNumber.h"
#include "core/LogText.h"
#include "diagnostics/CheckRows.h"

namespace diagnostics {
namespace {

using Status = Check::Status;

// The row is ok or warn by the one flag; the warn case carries the EnableAutostart fix, so the row
// itself offers the remedy.
Check autostartRow(const CheckInput& in) {
  const std::string title = "Automatischer Start";
  if (in.autostartOn) {
    return makeRow("auto", kGroupUnattended, title, Status::ok,
                   "QUORVEL Vistaro startet bei der Anmeldung am Rechner automatisch.");
  }
  // A desktop's autostart entry needs no approval: off is off.
  return makeRow("auto", kGroupUnattended, title, Status::warn,
                 "Der automatische Start ist deaktiviert. Nach einem Neustart müssen Sie die "
                 "Wiedergabe manuell starten.",
                 Check::EnableAutostart{});
}

// A known user name alone makes this ok. Without one the row warns, and its text explains where
// the setting is found, because the fix below may be missing.
Check loginRow(const CheckInput& in) {
  const std::string title = "Automatische Anmeldung am System";
  if (in.autoLoginUser) {
    return makeRow("login", kGroupUnattended, title, Status::ok,
                   "Der Benutzer „" + core::oneLine(*in.autoLoginUser) +
                       "“ wird beim Einschalten automatisch angemeldet.");
  }
  // Stays empty when the input names no users settings app; the row is then shown without a fix
  // instead of with one that leads nowhere.
  std::optional<Check::Fix> fix;
  if (in.usersSettingsApp) fix = Check::OpenURL{*in.usersSettingsApp, "„Benutzer“ öffnen"};
  return makeRow(
      "login", kGroupUnattended, title, Status::warn,
      "Ohne automatische Anmeldung bleibt der Rechner nach einem Neustart am "
      "Anmeldefenster. Für den unbeaufsichtigten Betrieb finden Sie die Einstellung unter "
      "„Einstellungen des Systems → Benutzer“. Bei verschlüsseltem Benutzerordner ist eine "
      "automatische Anmeldung nicht verfügbar.",
      fix);
}

// A missing PIN is a warning because the kiosk mode depends on it: the text names the PIN as the
// condition for turning that mode on, and the stored case as the way out of it.
Check pinRow(const CheckInput& in) {
  const std::string title = "Verwaltungs-PIN";
  if (in.pinStored) {
    return makeRow("pin", kGroupUnattended, title, Status::ok,
                   "PIN eingerichtet. Zum Verlassen des Kiosk-Modus verwenden Sie Strg+Alt+Super+K "
                   "und Ihre PIN.");
  }
  return makeRow("pin", kGroupUnattended, title, Status::warn,
                 "Legen Sie eine Verwaltungs-PIN fest, um den Kiosk-Modus zu aktivieren.",
                 Check::SetPIN{});
}

// Purely informative: the status is info in all three cases, since running in windows is a valid
// choice. The text starts as the deactivated case and is replaced below.
Check kioskRow(const CheckInput& in) {
  std::string detail =
      "Deaktiviert. Die Player werden als reguläre Fenster angezeigt; die "
      "Leisten des Desktops bleiben verfügbar.";
  // Active is tested before enabled, so a kiosk that is both reads "Aktiv". Enabled alone means
  // the setting is on but has not taken effect yet, hence the hint at the next start.
  if (in.kioskActive) {
    detail = "Aktiv";
  } else if (in.kioskEnabled) {
    detail = "Wird beim nächsten Start aktiviert";
  }
  return makeRow("kiosk", kGroupUnattended, "Kiosk-Modus", Status::info, detail);
}

// Three outcomes, decided in order: no open players, sleep held off, sleep not held off.
Check awakeRow(const CheckInput& in) {
  const std::string title = "Ruhezustand";
  // Must come before the keepingAwake test: with no players open nothing needs to hold off sleep,
  // and a false flag would otherwise raise a warning for an idle program.
  if (!in.playersOpen) {
    return makeRow("awake", kGroupUnattended, title, Status::info,
                   "Keine aktive Wiedergabe. Der Rechner kann in den Ruhezustand wechseln.");
  }
  if (in.keepingAwake) {
    return makeRow("awake", kGroupUnattended, title, Status::ok,
                   "Während der Wiedergabe bleiben Rechner und Displays aktiv.");
  }
  return makeRow("awake", kGroupUnattended, title, Status::warn,
                 "Der Ruhezustand konnte nicht verhindert werden.");
}

// Takes the load as a plain number because operationRows unwraps it first and leaves the row out
// when there is none; gpuRow instead reports a missing value itself.
Check cpuRow(const CheckInput& in, double percent) {
  auto detail = core::germanNumber(percent) + " % Auslastung bei " + std::to_string(in.load.cores) +
                " Prozessorkernen";
  // Processor and model come from the optional hardware snapshot. Without one the row ends after
  // the core count, and an empty part is skipped so that no separator stands alone.
  if (in.hardware) {
    for (const auto* part : {&in.hardware->chip, &in.hardware->macModel}) {
      if (!part->empty()) detail += " · " + *part;
    }
  }
  // The limit is exclusive: 85 is still ok, 85.1 warns. The closing full stop is added here
  // because the parts before it vary.
  return makeRow("cpu", kGroupPerformance, "CPU-Auslastung",
                 percent > 85 ? Status::warn : Status::ok, detail + ".");
}

Check gpuRow(const CheckInput& in) {
  const std::string title = "GPU-Auslastung";
  // A machine that gives no graphics load gets an info row, not a warning, as a missing reading
  // says nothing about the load.
  if (!in.load.gpuPercent) {
    return makeRow("gpu", kGroupPerformance, title, Status::info,
                   "Die GPU-Auslastung ist auf diesem Rechner nicht verfügbar.");
  }
  double percent = *in.load.gpuPercent;
  auto detail = core::germanNumber(percent) + " % Auslastung";
  // Only the first graphics device is named, even when the snapshot lists several.
  if (in.hardware && !in.hardware->gpuNames.empty()) detail += " · " + in.hardware->gpuNames[0];
  return makeRow("gpu", kGroupPerformance, title, percent > 90 ? Status::warn : Status::ok,
                 detail + ".");
}

// Status and label are both derived from the pressure level: 1 gives ok and "Normal", 2 gives warn
// and "Knapp", 4 gives fail and "Kritisch". The amounts of used and total memory are shown but do
// not influence the status.
Check memoryRow(const CheckInput& in) {
  int pressure = in.load.memoryPressure;
  Status status = pressure < 2 ? Status::ok : pressure < 4 ? Status::warn : Status::fail;
  std::string label = pressure == 2 ? "Knapp" : pressure == 4 ? "Kritisch" : "Normal";
  return makeRow("ram", kGroupPerformance, "Arbeitsspeicher", status,
                 core::germanNumber(in.load.memoryUsedGB, 1) + " von " +
                     core::germanNumber(in.load.memoryTotalGB, 0) + " GB belegt · Speicherdruck: " +
                     label + " · Vistaro: " + core::germanNumber(in.load.appMemoryMB, 0) +
                     " MB (ohne Player-Webprozesse)");
}

// Turns the thermal state into a label and a status separately: "fair" already reads as slightly
// raised but keeps the row ok, while "serious" and "critical" fail it and add the advice on
// ventilation.
Check thermalRow(const CheckInput& in) {
  using core::ThermalState;
  std::string label = "Normal";
  switch (in.load.thermal) {
    case ThermalState::nominal:
      break;
    case ThermalState::fair:
      label = "Leicht erhöht";
      break;
    case ThermalState::serious:
      label = "Hoch – Leistung wird reduziert";
      break;
    case ThermalState::critical:
      label = "Kritisch – Leistung wird stark reduziert";
      break;
  }
  // Decides both the extra advice and the status, so the two cannot disagree.
  bool hot = in.load.thermal == ThermalState::serious || in.load.thermal == ThermalState::critical;
  auto detail = "Temperaturzustand: " + label + ".";
  if (hot) {
    detail +=
        " Stellen Sie eine ausreichende Belüftung sicher oder verwenden Sie bei Bedarf "
        "Seitenvideos.";
  }
  return makeRow("thermal", kGroupPerformance, "Temperaturstatus", hot ? Status::fail : Status::ok,
                 detail);
}

// The pixels of every display that an enabled assignment plays on.
std::int64_t playingPixels(const CheckInput& in) {
  std::int64_t total = 0;
  // Stopped assignments are passed over, and one whose display is not connected adds nothing,
  // since its key matches no entry in the display list.
  for (const auto& p : in.players) {
    if (!p.assignment.enabled) continue;
    auto d = std::find_if(in.displays.begin(), in.displays.end(), [&](const auto& display) {
      return display.key == p.assignment.displayKey;
    });
    // Widening the first factor makes the product 64 bits wide. A 3840 × 2160 display adds
    // 8,294,400 pixels.
    if (d != in.displays.end()) total += std::int64_t(d->pixelWidth) * d->pixelHeight;
  }
  return total;
}

// Problems in the log make this row info, not warn: they may be long over, and the rows for the
// current state carry the warnings.
Check logRow(const CheckInput& in) {
  auto recent = recentProblemEntries(in.log, in.now);
  if (recent.empty()) {
    return makeRow("log", kGroupPerformance, "Ereignisprotokoll", Status::ok,
                   "In dieser Sitzung wurden innerhalb der letzten 24 Stunden keine Warnungen oder "
                   "Fehler aufgezeichnet.");
  }
  // back() needs the empty case to have returned above. The text calls it the latest entry, so
  // this relies on recentProblemEntries giving its entries in time order.
  return makeRow(
      "log", kGroupPerformance, "Ereignisprotokoll", Status::info,
      "Seit dem Start wurden " + std::to_string(recent.size()) +
          " Warnungen oder Fehler erfasst. Letzter Eintrag: " + core::oneLine(recent.back().text));
}

}  // namespace

// Builds the rows in display order, first the unattended group and then the performance group; a
// new row belongs beside its group's others to keep the groups together.
std::vector<Check> operationRows(const CheckInput& in) {
  std::vector<Check> rows{autostartRow(in), loginRow(in), pinRow(in), kioskRow(in), awakeRow(in)};
  // On mains power there is no row at all, rather than one saying ok.
  if (in.load.onBattery) {
    rows.push_back(
        makeRow("power", kGroupUnattended, "Stromversorgung", Status::warn,
                "Der Rechner wird über die Batterie betrieben. Für den Dauerbetrieb wird "
                "die Stromversorgung über ein Netzteil empfohlen."));
  }
  // The test guards the dereference: without a processor reading the row is dropped.
  if (in.load.cpuPercent) rows.push_back(cpuRow(in, *in.load.cpuPercent));
  rows.push_back(gpuRow(in));
  rows.push_back(memoryRow(in));
  rows.push_back(thermalRow(in));
  // Left out at zero, when no enabled assignment has a connected display.
  if (auto pixels = playingPixels(in); pixels >= 1) {
    // Dividing by a million gives megapixels: 8,294,400 pixels become 8.3 with one decimal, the 4K
    // figure quoted for comparison.
    rows.push_back(makeRow("pixels", kGroupPerformance, "Wiedergabefläche", Status::info,
                           "Alle Player zusammen verwenden " +
                               core::germanNumber(double(pixels) / 1e6, 1) +
                               " Megapixel Bildfläche (4K: 8,3 Megapixel)."));
  }
  rows.push_back(logRow(in));
  return rows;
}

}  // namespace diagnostics
