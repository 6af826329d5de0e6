#pragma once

#include <string>
#include <vector>

#include "server/Json.h"
#include "server/Sequence.h"

namespace ui::displays {

// A page's schedule in words, empty when nothing needs saying: its days ("Mo–Fr", "Sa, So",
// "an keinem Tag"), its time of day ("08:00–18:00") and its dates ("ab 01.05."), joined with
// " · ". The days are those on which playback shows the page; a part whose values are of the
// wrong type is left out.
std::string scheduleText(const server::Json& schedule);
// "2024-05-01" gives "01.05."; any other text the empty text.
std::string shortDate(const std::string& text);
// "3 Seiten · ein Durchlauf 45 s".
std::string sequenceSummary(const std::vector<server::Sequence::Page>& pages);
// The second line of a page row: "15 s", then " · " and the schedule text when there is one.
std::string pageDetail(const server::Sequence::Page& page);

}  // namespace ui::displays
