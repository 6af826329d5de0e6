#pragma once

// Page schedules: a daily window ("from", "to", over midnight allowed), weekdays ("days",
// Monday 1 … Sunday 7) and a first and last day ("start", "end"), judged in the local time
// zone. An unusable schedule never hides a page.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Clock.h"
#include "playback/Plan.h"

namespace playback {

// A day of the civil calendar with the time of day of one moment in the local time zone.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1 … 12
  int day = 1;    // 1 … 31
  int hour = 0;
  int minute = 0;

  // The moment in the process's local time zone (TZ).
  static CivilTime local(async::WallTime when);
  // Monday 1 … Sunday 7.
  int isoWeekday() const;
  // The day before, at the same time of day (calendar arithmetic, no clock involved).
  CivilTime dayBefore() const;
};

// "HH:MM" (exactly five characters, 00:00 … 23:59) as minutes since midnight; -1 otherwise.
int minutesOfDay(const std::optional<std::string>& text);
// "%04d-%02d-%02d"
std::string dateKey(const CivilTime& date);
bool scheduleDayMatches(const nlohmann::json& schedule, const CivilTime& date);
bool scheduleIsActive(const std::optional<std::string>& schedule, const CivilTime& date);
// One "1" (active) or "0" per entry.
std::string scheduleFlags(const std::vector<PlanEntry>& entries, const CivilTime& date);

}  // namespace playback
