// What the system check's page shows, made without a display: the summary, the load tiles,
// the log entries and the fix buttons' labels.

#include <limits>

#include <gtest/gtest.h>

#include "ui/diagnostics/DiagnosticsText.h"

namespace {

using ui::diagnostics::Check;
using ui::diagnostics::LoadTile;
using Status = Check::Status;

// One check per status with otherwise equal content, so the summary can differ only through the
// statuses.
std::vector<Check> rows(const std::vector<Status>& statuses) {
  std::vector<Check> out;
  for (auto s : statuses) out.push_back({"x", "Player", "", s, "", std::nullopt});
  return out;
}

// Covers the empty list in both run states, singular and plural wording, and the order of failures
// before hints. Statuses ok and info count as no problem.
TEST(DiagnosticsText, Summary) {
  using ui::diagnostics::diagnosticsSummary;
  EXPECT_EQ(diagnosticsSummary({}, true), "Prüfung läuft …");
  EXPECT_EQ(diagnosticsSummary({}, false), "Keine Probleme festgestellt.");
  EXPECT_EQ(diagnosticsSummary(rows({Status::ok, Status::info}), false),
            "Keine Probleme festgestellt.");
  EXPECT_EQ(diagnosticsSummary(rows({Status::warn, Status::info}), false), "1 Hinweis");
  EXPECT_EQ(diagnosticsSummary(rows({Status::warn, Status::warn, Status::warn}), false),
            "3 Hinweise");
  EXPECT_EQ(diagnosticsSummary(rows({Status::fail}), false), "1 Fehler");
  // A new run over an old result keeps the old counts.
  EXPECT_EQ(diagnosticsSummary(
                rows({Status::fail, Status::warn, Status::fail, Status::warn, Status::warn}), true),
            "2 Fehler · 3 Hinweise");
}

TEST(DiagnosticsText, LoadTiles) {
  struct Case {
    const char* name;
    core::LoadSample load;
    std::vector<LoadTile> expected;
  };
  // Sets just the memory figures; CPU and GPU keep their defaults, which the tiles show as a dash
  // with an empty bar.
  core::LoadSample base;
  base.memoryUsedGB = 12.34;
  base.memoryTotalGB = 16;
  // The text is rounded to one decimal with a German comma, but the bar's fraction keeps the full
  // value: 12.34 / 16 = 0.77125.
  const LoadTile memory{"Arbeitsspeicher", "12,3 von 16 GB", 12.34 / 16, false};
  const LoadTile normal{"Temperaturstatus", "Normal", std::nullopt, false};
  const LoadTile noCpu{"CPU-Auslastung", "—", 0.0, false};
  const LoadTile noGpu{"GPU-Auslastung", "—", 0.0, false};

  // Each case changes its own copy of `base`, so no case affects another.
  auto with = [&](auto change) {
    auto l = base;
    change(l);
    return l;
  };
  const std::vector<Case> cases = {
      {"first sample: no figures", base, {noCpu, noGpu, memory, normal}},
      {"cpu at 85 is not highlighted",
       with([](auto& l) { l.cpuPercent = 85; }),
       {{"CPU-Auslastung", "85 %", 0.85, false}, noGpu, memory, normal}},
      {"cpu at 85.5 shows 86 and is highlighted",
       with([](auto& l) { l.cpuPercent = 85.5; }),
       {{"CPU-Auslastung", "86 %", 0.855, true}, noGpu, memory, normal}},
      {"gpu at 90 is not highlighted; a figure that is no number shows a dash",
       with([](auto& l) {
         // NaN must give the same tile as a missing figure. The GPU value of 90 stays without
         // highlight, although the CPU tile is already highlighted at 85.5.
         l.gpuPercent = 90;
         l.cpuPercent = std::numeric_limits<double>::quiet_NaN();
       }),
       {noCpu, {"GPU-Auslastung", "90 %", 0.9, false}, memory, normal}},
      {"memory pressure and an empty total",
       with([](auto& l) {
         // A total of zero must give the fraction 0.0 rather than a division by zero. The
         // highlight therefore comes from the memory pressure, not from the fill level.
         l.memoryTotalGB = 0;
         l.memoryPressure = 2;
         l.thermal = core::ThermalState::critical;
       }),
       {noCpu,
        noGpu,
        {"Arbeitsspeicher", "12,3 von 0 GB", 0.0, true},
        {"Temperaturstatus", "Kritisch – Leistung wird stark reduziert", std::nullopt, true}}},
      {"slightly warm is no alarm",
       with([](auto& l) { l.thermal = core::ThermalState::fair; }),
       {noCpu, noGpu, memory, {"Temperaturstatus", "Leicht erhöht", std::nullopt, false}}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::diagnostics::loadTiles(c.load), c.expected);
  }
}

TEST(DiagnosticsText, LogEntriesNewestFirst) {
  using Level = core::Log::Level;
  std::vector<core::Log::Entry> entries;
  // Produces 200 entries, oldest first, alternating warning and info. The ids of the infos start
  // at 1001, so an id tells which kind an entry is.
  for (int i = 1; i <= 100; ++i) {
    entries.push_back({i, {}, Level::warn, "Warnung " + std::to_string(i)});
    entries.push_back({1000 + i, {}, Level::info, "Info"});
  }
  auto shown = ui::diagnostics::shownLogEntries(entries, false);
  // The filter has to run before the limit: of 100 warnings the newest 60 remain, 100 down to 41.
  // Cutting to 60 entries first would leave just 30 warnings.
  ASSERT_EQ(shown.size(), 60u);
  EXPECT_EQ(shown.front().text, "Warnung 100");
  EXPECT_EQ(shown.back().text, "Warnung 41");
  auto all = ui::diagnostics::shownLogEntries(entries, true);
  ASSERT_EQ(all.size(), 60u);
  // Unfiltered, the newest entry is the last one added, the info with id 1000 + 100.
  EXPECT_EQ(all.front().id, 1100);
  // With infos filtered out nothing remains, and the result is empty rather than falling back to
  // the infos.
  EXPECT_TRUE(ui::diagnostics::shownLogEntries({{1, {}, Level::info, "nur Info"}}, false).empty());
  // Errors count with the warnings: the filter keeps both levels, in their order.
  auto mixed = ui::diagnostics::shownLogEntries({{1, {}, Level::error, "Fehler alt"},
                                                 {2, {}, Level::info, "Info"},
                                                 {3, {}, Level::warn, "Warnung"},
                                                 {4, {}, Level::error, "Fehler neu"}},
                                                false);
  // The info with id 2 drops out and the rest is reversed, giving ids 4, 3, 1; errors are not
  // moved ahead of a newer warning.
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0].text, "Fehler neu");
  EXPECT_EQ(mixed[1].text, "Warnung");
  EXPECT_EQ(mixed[2].text, "Fehler alt");
}

// The label depends on the type of the fix, not on the ids it carries. OpenURL is the exception
// and brings its own text.
TEST(DiagnosticsText, FixLabels) {
  using ui::diagnostics::fixLabel;
  EXPECT_EQ(fixLabel(Check::Reload{"a"}), "Neu laden");
  EXPECT_EQ(fixLabel(Check::Start{"a"}), "Starten");
  EXPECT_EQ(fixLabel(Check::UseVideo{"a"}), "Seitenvideo verwenden");
  EXPECT_EQ(fixLabel(Check::OpenURL{"https://x.test", "Eigener Text"}), "Eigener Text");
  EXPECT_EQ(fixLabel(Check::SelectDisplay{"k"}), "Display auswählen");
  EXPECT_EQ(fixLabel(Check::SignIn{}), "Neu anmelden");
  EXPECT_EQ(fixLabel(Check::EnableAutostart{}), "Autostart aktivieren");
  EXPECT_EQ(fixLabel(Check::SetPIN{}), "PIN festlegen");
}

}  // namespace
