#pragma once

// ui/diagnostics: the page of the system check (its load strip, rows and event log). GTK and
// gtkmm; includes ui/kit, app/ and lower. What the page shows is made by the plain functions
// here, so it is tested without a display.

#include <optional>
#include <string>
#include <vector>

#include "core/LoadSample.h"
#include "core/Log.h"
#include "diagnostics/Check.h"

namespace ui::diagnostics {

using ::diagnostics::Check;

// The page's subtitle: "Prüfung läuft …" while the first run is under way, else the failures
// and warnings of the rows shown ("2 Fehler · 1 Hinweis"), or "Keine Probleme festgestellt.".
std::string diagnosticsSummary(const std::vector<Check>& checks, bool checking);

// The label of a fix's button.
std::string fixLabel(const Check::Fix& fix);

// A row's status as its mark's accessible name ("In Ordnung", "Hinweis", "Warnung", "Fehler").
std::string statusName(Check::Status status);

// One tile of the load strip.
struct LoadTile {
  std::string caption;
  std::string value;
  std::optional<double> fraction;  // the bar, 0...1; none: the tile has no bar
  bool highlighted = false;        // bar in the warning colour, or (heat) value in danger
  bool operator==(const LoadTile&) const = default;
};
// The four tiles: processor, graphics, memory, heat.
std::vector<LoadTile> loadTiles(const core::LoadSample& load);

// The log entries the page lists: all, or only warnings and errors; the newest 60, newest
// first.
std::vector<core::Log::Entry> shownLogEntries(const std::vector<core::Log::Entry>& entries,
                                              bool all);
inline constexpr std::size_t kShownLogEntries = 60;

// A log entry's time as "HH:mm:ss" in the local time zone.
std::string logTime(const core::Log::Entry& entry);

}  // namespace ui::diagnostics
