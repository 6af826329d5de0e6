#pragma once

#include <string>
#include <string_view>

namespace core {

// What a figure shows when it is no number (NaN or infinite): a dash.
inline constexpr std::string_view kNoNumber = "—";

// `value` as the interface shows it, with a decimal comma and no grouping, whatever the
// process locale is ("12,3", "60"). A whole number (`decimals` 0) is rounded halves away from
// zero; with places (up to 9) the nearest is taken, a value exactly halfway (7,25) to the even
// digit. A value that rounds to zero has no sign; one that is no number shows kNoNumber.
std::string germanNumber(double value, int decimals = 0);

}  // namespace core
