/*
 * Turns checks, load samples and log entries into the German texts and plain values that the
 * widgets show. The functions keep no state and touch no widget: each works from its arguments
 * alone, apart from the local time zone used for log times. A missing or non-finite load value
 * becomes a placeholder or an empty bar here, so the drawing code gets fractions between 0 and 1
 * or none.
 */
#include "ui/diagnostics/DiagnosticsText.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <type_traits>

#include "core/GermanNumber.h"
#include "diagnostics/CheckRows.h"

namespace ui::diagnostics {
namespace {

using Status = Check::Status;

// A percentage tile: rounded value, bar of the share, highlighted above `limit`.
LoadTile percentTile(std::string caption, const std::optional<double>& percent, double limit) {
  LoadTile tile{std::move(caption), "—", 0.0, false};
  // The fraction stays 0.0 and not empty, so a tile without a reading keeps its bar, drawn empty
  // beside the dash.
  if (!percent || !std::isfinite(*percent)) return tile;
  tile.value = core::germanNumber(*percent) + " %";
  tile.fraction = std::clamp(*percent / 100, 0.0, 1.0);
  // Compares the unrounded, unclamped value: with a limit of 85, 85.3 is highlighted and 85 is
  // not. A reading of 130 keeps its number in the text while the bar stops at 1.
  tile.highlighted = *percent > limit;
  return tile;
}

}  // namespace

std::string diagnosticsSummary(const std::vector<Check>& checks, bool checking) {
  // During a repeated run the earlier rows are still there, so their counts stay in view instead
  // of this text.
  if (checking && checks.empty()) return "Prüfung läuft …";
  auto count = [&](Status s) {
    return std::count_if(checks.begin(), checks.end(),
                         [s](const Check& c) { return c.status == s; });
  };
  auto failures = count(Status::fail);
  auto warnings = count(Status::warn);
  // Rows with status info count neither here nor in the text below.
  if (failures == 0 && warnings == 0) return "Keine Probleme festgestellt.";
  std::string text;
  if (failures > 0) text = std::to_string(failures) + " Fehler";
  if (warnings > 0) {
    if (!text.empty()) text += " · ";
    text += std::to_string(warnings) + (warnings == 1 ? " Hinweis" : " Hinweise");
  }
  return text;
}

std::string fixLabel(const Check::Fix& fix) {
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        // The branches are chosen at compile time for each alternative of the variant. A new
        // alternative without a branch would still compile and give its button an empty label.
        if constexpr (std::is_same_v<F, Check::Reload>) return "Neu laden";
        if constexpr (std::is_same_v<F, Check::Start>) return "Starten";
        if constexpr (std::is_same_v<F, Check::UseVideo>) return "Seitenvideo verwenden";
        if constexpr (std::is_same_v<F, Check::OpenURL>) return f.label;
        if constexpr (std::is_same_v<F, Check::SelectDisplay>) return "Display auswählen";
        if constexpr (std::is_same_v<F, Check::SignIn>) return "Neu anmelden";
        if constexpr (std::is_same_v<F, Check::EnableAutostart>) return "Autostart aktivieren";
        if constexpr (std::is_same_v<F, Check::OpenLoginItems>) {
          return "Anmeldeobjekte im System öffnen";
        }
        if constexpr (std::is_same_v<F, Check::SetPIN>) return "PIN festlegen";
        return "";
      },
      fix);
}

std::string statusName(Status status) {
  switch (status) {
    case Status::ok:
      return "In Ordnung";
    case Status::info:
      return "Hinweis";
    case Status::warn:
      return "Warnung";
    case Status::fail:
      return "Fehler";
  }
  return "";
}

std::vector<LoadTile> loadTiles(const core::LoadSample& load) {
  LoadTile memory{"Arbeitsspeicher",
                  core::germanNumber(load.memoryUsedGB, 1) + " von " +
                      core::germanNumber(load.memoryTotalGB, 0) + " GB",
                  0.0, load.memoryPressure > 1};
  // A total of zero or NaN fails the first test and a non-finite share the second, which leaves
  // the bar empty. 12 of 16 GB gives 0.75. The highlight depends on memoryPressure, not on this
  // share.
  if (load.memoryTotalGB > 0 && std::isfinite(load.memoryUsedGB / load.memoryTotalGB)) {
    memory.fraction = std::clamp(load.memoryUsedGB / load.memoryTotalGB, 0.0, 1.0);
  }
  // No fraction means no bar, and this text remains when the thermal state matches none of the
  // cases.
  LoadTile heat{"Temperaturstatus", "Nicht verfügbar", std::nullopt, false};
  switch (load.thermal) {
    case core::ThermalState::nominal:
      heat.value = "Normal";
      break;
    case core::ThermalState::fair:
      heat.value = "Leicht erhöht";
      break;
    case core::ThermalState::serious:
      heat.value = "Hoch – Leistung wird reduziert";
      heat.highlighted = true;
      break;
    case core::ThermalState::critical:
      heat.value = "Kritisch – Leistung wird stark reduziert";
      heat.highlighted = true;
      break;
  }
  return {percentTile("CPU-Auslastung", load.cpuPercent, 85),
          percentTile("GPU-Auslastung", load.gpuPercent, 90), memory, heat};
}

std::vector<core::Log::Entry> shownLogEntries(const std::vector<core::Log::Entry>& entries,
                                              bool all) {
  std::vector<core::Log::Entry> kept;
  // The limit counts kept entries, not visited ones. With `all` false the walk goes back past any
  // number of info entries until 60 others are found or the log ends.
  for (auto it = entries.rbegin(); it != entries.rend() && kept.size() < kShownLogEntries; ++it) {
    if (all || it->level != core::Log::Level::info) kept.push_back(*it);
  }
  return kept;
}

std::string logTime(const core::Log::Entry& entry) {
  std::time_t t = std::chrono::system_clock::to_time_t(entry.time);
  std::tm local{};
  localtime_r(&t, &local);
  // The time needs 8 characters and a terminator, so 16 is ample.
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace ui::diagnostics
