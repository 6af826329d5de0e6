/*
 * Checks whether a plan entry is due at a given local time, from reading single times of day up to
 * the flags for a whole list. A schedule is JSON text with an optional daily window, weekdays and
 * date range. A window that runs past midnight belongs to the day on which it began, also for the
 * weekday and date checks. A schedule that cannot be read leaves its entry active.
 */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback/Schedule.h"

namespace {

using playback::CivilTime;
using playback::scheduleIsActive;

// Months count from 1, so at(2025, 3, 7, 23, 0) is 7 March, 23:00.
CivilTime at(int y, int m, int d, int hh, int mm) { return {y, m, d, hh, mm}; }

// Hours times 60 plus minutes: 23:59 gives 23 * 60 + 59 = 1439. Failure is -1 because 0 is a valid
// result, midnight. The form must be exactly HH:MM, and 24:00 is out of range.
TEST(Schedule, MinutesOfDay) {
  EXPECT_EQ(playback::minutesOfDay("08:00"), 480);
  EXPECT_EQ(playback::minutesOfDay("23:59"), 1439);
  EXPECT_EQ(playback::minutesOfDay("00:00"), 0);
  for (const char* bad : {"8:00", "24:00", "08:60", "08-00", "08:000", ""}) {
    EXPECT_EQ(playback::minutesOfDay(std::string(bad)), -1) << bad;
  }
  EXPECT_EQ(playback::minutesOfDay(std::nullopt), -1);
}

TEST(Schedule, Table) {
  // 2025-03-07 is a Friday, 2025-03-09 a Sunday.
  struct Row {
    std::optional<std::string> schedule;
    CivilTime date;
    bool active;
  };
  // Saturday 01:00 is minute 60, before the end at 360, so it counts for Friday, day 5, and is
  // active. Saturday 23:00 is minute 1380, past the start at 1320, so it counts for Saturday and
  // is not.
  const std::string night = R"({"from":"22:00","to":"06:00","days":[5]})";
  // The end is exclusive: 16:59 is active, 17:00 is not.
  const std::string office = R"({"from":"08:00","to":"17:00"})";
  // Unlike the end time, the end date is inclusive: 31 March is active up to 23:59.
  const std::string march = R"({"start":"2025-03-01","end":"2025-03-31"})";
  // Equal times mean the whole day. If one time cannot be read, the window is dropped but the
  // weekdays still apply. An empty days list matches no day, a missing one matches each day.
  const std::vector<Row> rows = {
      {night, at(2025, 3, 7, 23, 0), true},   // Friday night
      {night, at(2025, 3, 8, 1, 0), true},    // Saturday morning, judged for Friday
      {night, at(2025, 3, 8, 23, 0), false},  // Saturday night
      {night, at(2025, 3, 7, 1, 0), false},   // Friday morning, judged for Thursday
      {night, at(2025, 3, 7, 12, 0), false},  // between the window's end and start
      {R"({"from":"08:00","to":"08:00","days":[5]})", at(2025, 3, 7, 3, 0), true},
      {R"({"from":"8:00","to":"17:00","days":[5]})", at(2025, 3, 7, 20, 0), true},
      {R"({"from":"08:00","to":"24:00","days":[6]})", at(2025, 3, 7, 12, 0), false},
      {office, at(2025, 3, 7, 8, 0), true},
      {office, at(2025, 3, 7, 16, 59), true},
      {office, at(2025, 3, 7, 17, 0), false},
      {office, at(2025, 3, 7, 7, 59), false},
      {R"({"days":[]})", at(2025, 3, 7, 12, 0), false},
      {R"({})", at(2025, 3, 9, 12, 0), true},
      {R"({"days":[7]})", at(2025, 3, 9, 12, 0), true},
      {R"({"days":[7]})", at(2025, 3, 10, 12, 0), false},
      {R"({"days":["7", 7.9]})", at(2025, 3, 9, 12, 0), true},
      {march, at(2025, 3, 31, 23, 59), true},
      {march, at(2025, 4, 1, 0, 0), false},
      {march, at(2025, 2, 28, 12, 0), false},
      {"kein JSON", at(2025, 3, 7, 12, 0), true},
      {"[1,2]", at(2025, 3, 7, 12, 0), true},
      {std::nullopt, at(2025, 3, 7, 12, 0), true},
      // The day before the first of a month, and of a year.
      {R"({"from":"22:00","to":"06:00","start":"2024-12-31","end":"2024-12-31"})",
       at(2025, 1, 1, 2, 0), true},
      {R"({"from":"22:00","to":"06:00","days":[6]})", at(2024, 3, 1, 2, 0), false},
      {R"({"from":"22:00","to":"06:00","days":[4]})", at(2024, 3, 1, 2, 0), true},
  };
  // For the last two rows the day before 1 March 2024 is Thursday, 29 February, so day 4 is active
  // and day 6 is not.
  for (const Row& row : rows) {
    EXPECT_EQ(scheduleIsActive(row.schedule, row.date), row.active)
        << row.schedule.value_or("-") << " " << playback::dateKey(row.date) << " " << row.date.hour
        << ":" << row.date.minute;
  }
}

TEST(Schedule, Flags) {
  std::vector<playback::PlanEntry> entries(3);
  entries[1].schedule = R"({"from":"08:00","to":"09:00"})";
  EXPECT_EQ(playback::scheduleFlags(entries, at(2025, 3, 7, 12, 0)), "101");
  EXPECT_EQ(playback::scheduleFlags({}, at(2025, 3, 7, 12, 0)), "");
}

// Local civil time in a zone with daylight saving: the day before is a calendar day, not
// 24 hours back.
TEST(Schedule, DaylightSavingInBerlin) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv() may invalidate the pointer from getenv().
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  using namespace std::chrono;
  // 2025-03-30 02:00 became 03:00. Monday 2025-03-31 00:30 CEST = Sunday 22:30 UTC.
  auto mondayEarly = system_clock::time_point(sys_days(year(2025) / 3 / 30) + 22h + 30min);
  CivilTime local = CivilTime::local(mondayEarly);
  EXPECT_EQ(playback::dateKey(local), "2025-03-31");
  EXPECT_EQ(local.hour, 0);
  EXPECT_EQ(local.isoWeekday(), 1);
  // That Sunday had only 23 hours. Going back 24 hours from Monday 00:30 would land on Saturday
  // 23:30 and wrongly match day 6.
  EXPECT_TRUE(scheduleIsActive(R"({"from":"22:00","to":"06:00","days":[7]})", local));
  EXPECT_FALSE(scheduleIsActive(R"({"from":"22:00","to":"06:00","days":[6]})", local));
  // 2025-10-26 03:00 became 02:00. Monday 2025-10-27 00:30 CET = Sunday 23:30 UTC.
  auto autumn = system_clock::time_point(sys_days(year(2025) / 10 / 26) + 23h + 30min);
  CivilTime after = CivilTime::local(autumn);
  EXPECT_EQ(playback::dateKey(after), "2025-10-27");
  EXPECT_TRUE(scheduleIsActive(R"({"from":"22:00","to":"06:00","days":[7]})", after));
  // An empty TZ is not the same as none, so a variable that was not set before is removed again.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
