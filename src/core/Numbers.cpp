/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, which ignore the
 * locale. Formatting falls back to "0", while parsing gives none unless the whole text is used up.
 */
#include "core/Numbers.h"

#include <charconv>
#include <cmath>

namespace core {

std::string formatFixed(double value, int decimals) {
  // The largest double has 309 digits before the point; with sign and point, 89 decimals still
  // fit.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string formatNumber(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::optional<double> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  // from_chars accepts no leading plus, so it is cut off first.
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) ||
                        body.front() == '.' || body.front() == '-')) {
    return std::nullopt;
  }
  double value = 0;
  auto r =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  // "-inf" starts with a minus, so it gets past the first-character test and is stopped here.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace core
