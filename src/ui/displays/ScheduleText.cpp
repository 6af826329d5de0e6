/*
 * Puts a page's schedule and duration into short German texts. `scheduleText` gathers the parts in
 * a fixed order, days, time of day, dates, and joins those that exist; `pageDetail` puts the
 * result behind the duration. Fields are checked for their type before they are read, and one of
 * the wrong type is treated as if it were absent. No state is kept between calls.
 */
#include "ui/displays/ScheduleText.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "ui/displays/DisplaysText.h"

namespace ui::displays {

namespace {

// Index 0 is Monday while the schedule counts from 1, hence the `- 1` at each lookup.
constexpr std::array<const char*, 7> kDayNames = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

// The weekdays (1 Monday to 7 Sunday) on which playback shows a page: each number of the list
// with its fraction dropped, as playback reads it; none for a schedule without a day list.
std::optional<std::vector<int>> scheduledDays(const server::Json& schedule) {
  auto days = schedule.find("days");
  if (days == schedule.end() || !days->is_array()) return std::nullopt;
  // Flags sort the days and drop duplicates: 5, 1.9 and 1 give 1 and 5. Slot 0 catches fractions
  // such as 0.5, which pass the range check; the loop below starts at 1 and ignores it.
  std::array<bool, 8> on{};
  for (const auto& day : *days) {
    auto value = server::json::number(day, true);
    // Must come before the cast: it keeps the index within the eight slots, and converting a
    // non-finite or huge value to an integer would be undefined. 7.9 passes and becomes 7.
    if (!value || !std::isfinite(*value) || *value <= 0 || *value >= 8) continue;
    on[std::size_t(static_cast<long long>(*value))] = true;
  }
  std::vector<int> out;
  for (int d = 1; d <= 7; ++d) {
    if (on[std::size_t(d)]) out.push_back(d);
  }
  return out;
}

std::string dayPart(const server::Json& schedule) {
  auto days = scheduledDays(schedule);
  // A missing list and a full week both mean no restriction and say nothing; a list without a
  // valid day is a different case and gets its own words.
  if (!days || days->size() == 7) return "";
  if (days->empty()) return "an keinem Tag";
  // Only three or more consecutive days become a range: 1, 2 gives "Mo, Di" and 1, 2, 3 gives
  // "Mo–Mi". The days are sorted, so a run across the weekend such as 6, 7, 1 is listed as "Mo,
  // Sa, So".
  bool run = days->size() >= 3;
  for (std::size_t i = 1; i < days->size() && run; ++i) run = (*days)[i] == (*days)[i - 1] + 1;
  if (run) return std::string(kDayNames[days->front() - 1]) + "–" + kDayNames[days->back() - 1];
  std::string out;
  for (int d : *days) out += (out.empty() ? "" : ", ") + std::string(kDayNames[d - 1]);
  return out;
}

std::optional<std::string> textOf(const server::Json& schedule, const char* key) {
  auto it = schedule.find(key);
  if (it == schedule.end() || !it->is_string()) return std::nullopt;
  return shown(it->get<std::string>());
}

}  // namespace

std::string shortDate(const std::string& text) {
  if (text.size() != 10) return "";
  auto first = text.find('-');
  // Passes a missing first hyphen on as `npos`, so the one test below covers both. For
  // "2024-05-01" the hyphens are at 4 and 7, and a third would be refused.
  auto second = first == std::string::npos ? first : text.find('-', first + 1);
  if (second == std::string::npos || text.find('-', second + 1) != std::string::npos) return "";
  auto year = text.substr(0, first);
  auto month = text.substr(first + 1, second - first - 1);
  auto day = text.substr(second + 1);
  if (year.empty() || month.empty() || day.empty()) return "";
  return day + "." + month + ".";
}

std::string scheduleText(const server::Json& schedule) {
  if (!schedule.is_object()) return "";
  std::vector<std::string> parts;
  if (auto days = dayPart(schedule); !days.empty()) parts.push_back(days);
  auto from = textOf(schedule, "from");
  auto to = textOf(schedule, "to");
  // One bound is enough, the day's edge stands in for the other: only `from` at 08:00 gives
  // "08:00–24:00".
  if (from || to) parts.push_back(from.value_or("00:00") + "–" + to.value_or("24:00"));
  auto start = textOf(schedule, "start");
  auto end = textOf(schedule, "end");
  if (start && end) {
    parts.push_back(shortDate(*start) + "–" + shortDate(*end));
  } else if (start) {
    parts.push_back("ab " + shortDate(*start));
  } else if (end) {
    parts.push_back("bis " + shortDate(*end));
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

std::string sequenceSummary(const std::vector<server::Sequence::Page>& pages) {
  // Summed in 64 bits, so many long pages still add up correctly.
  std::int64_t total = 0;
  for (const auto& p : pages) total += p.duration;
  return std::to_string(pages.size()) + (pages.size() == 1 ? " Seite" : " Seiten") +
         " · ein Durchlauf " + std::to_string(total) + " s";
}

std::string pageDetail(const server::Sequence::Page& page) {
  std::string out = std::to_string(page.duration) + " s";
  if (page.schedule) {
    // A schedule may yield no words, for example one that only lists all seven days; then no
    // separator is added either.
    if (auto text = scheduleText(*page.schedule); !text.empty()) out += " · " + text;
  }
  return out;
}

}  // namespace ui::displays
