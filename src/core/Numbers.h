#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// Numbers in protocol texts, files, query items and JSON: always with a point, whatever the
// process locale is.

// `value` with exactly `decimals` digits after the point ("%.4f" without locale).
std::string formatFixed(double value, int decimals);
// The shortest text that reads back as `value`.
std::string formatNumber(double value);
// The whole text as one decimal number (optional sign, digits, point, exponent); no blanks,
// no locale, no "inf"/"nan". None for anything else.
std::optional<double> parseNumber(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);

}  // namespace core
