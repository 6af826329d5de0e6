/*
 * Decides whether plan entries are active at a given local time, from a JSON schedule with
 * weekdays, a date range and a daily time window. scheduleFlags() asks scheduleIsActive() for each
 * entry; that picks the day the window belongs to and leaves weekday and dates to
 * scheduleDayMatches(). Missing or unreadable limits do not restrict an entry. The date arithmetic
 * works on day counts and needs no time zone once CivilTime::local() has converted the time.
 */
#include "playback/Schedule.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

#include "server/Json.h"

namespace playback {

namespace {

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
long long daysFromCivil(int y, int m, int d) {
  // January and February count to the previous year, which puts the leap day at the year's end.
  // 1970-01-01 thus becomes year 1969 with day 306, and the result is 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

CivilTime CivilTime::local(async::WallTime when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

int CivilTime::isoWeekday() const {
  const long long days = daysFromCivil(year, month, day);
  // 1970-01-01 was a Thursday (4).
  long long w = (days + 3) % 7;
  // The remainder is negative for days before 1969-12-29: 1969-12-28 is day -4, giving -1, then 6,
  // and so 7 for Sunday.
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

// Goes through the day count, so month and leap year ends come out right: 2024-03-01 gives
// 2024-02-29. Hour and minute are kept.
CivilTime CivilTime::dayBefore() const {
  CivilTime before = *this;
  civilFromDays(daysFromCivil(year, month, day) - 1, before.year, before.month, before.day);
  return before;
}

// "07:30" gives 450. Missing or malformed text, including "24:00" and "7:30", gives -1.
int minutesOfDay(const std::optional<std::string>& text) {
  if (!text || text->size() != 5) return -1;
  static const std::regex pattern("^([01]\\d|2[0-3]):([0-5]\\d)$");
  std::smatch match;
  if (!std::regex_match(*text, match, pattern)) return -1;
  return std::stoi(match[1].str()) * 60 + std::stoi(match[2].str());
}

// Zero padding makes text order equal date order for four-digit years, which the comparisons with
// start and end rely on.
std::string dateKey(const CivilTime& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

bool scheduleDayMatches(const nlohmann::json& schedule, const CivilTime& date) {
  // Without a "days" array every weekday fits, but an empty array fits none.
  if (auto days = schedule.find("days"); days != schedule.end() && days->is_array()) {
    const int weekday = date.isoWeekday();
    bool found = false;
    for (const auto& day : *days) {
      auto value = server::json::number(day, true);
      if (value && std::isfinite(*value) && static_cast<long long>(*value) == weekday) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  const std::string key = dateKey(date);
  auto bound = [&](const char* name) -> std::string {
    auto it = schedule.find(name);
    return it != schedule.end() && it->is_string() ? it->get<std::string>() : "";
  };
  // Both bounds are inclusive, and an empty or missing one sets no limit.
  if (std::string start = bound("start"); !start.empty() && key < start) return false;
  if (std::string end = bound("end"); !end.empty() && key > end) return false;
  return true;
}

bool scheduleIsActive(const std::optional<std::string>& schedule, const CivilTime& date) {
  if (!schedule) return true;
  auto parsed = server::json::parse(*schedule);
  if (!parsed || !parsed->is_object()) return true;
  auto timeOf = [&](const char* name) -> std::optional<std::string> {
    auto it = parsed->find(name);
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const int from = minutesOfDay(timeOf("from"));
  const int to = minutesOfDay(timeOf("to"));
  // Without a usable window, or with equal ends, the whole day counts.
  if (from < 0 || to < 0 || from == to) return scheduleDayMatches(*parsed, date);
  const int now = date.hour * 60 + date.minute;
  // The end is exclusive: 08:00 to 12:00 is active at 11:59 but not at 12:00.
  if (from < to) return from <= now && now < to && scheduleDayMatches(*parsed, date);
  if (now >= from) return scheduleDayMatches(*parsed, date);
  // The part after midnight belongs to the day the window began. With 22:00 to 06:00 on Fridays,
  // Saturday 02:00 is checked as Friday and is active.
  if (now < to) return scheduleDayMatches(*parsed, date.dayBefore());
  return false;
}

// Gives one character per entry in list order, so two results for the same list can be compared as
// text.
std::string scheduleFlags(const std::vector<PlanEntry>& entries, const CivilTime& date) {
  std::string flags;
  for (const PlanEntry& e : entries) flags += scheduleIsActive(e.schedule, date) ? '1' : '0';
  return flags;
}

}  // namespace playback
