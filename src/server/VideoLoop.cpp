#include "server/VideoLoop.h"

#include <charconv>
#include <limits>
#include <vector>

#include "core/Numbers.h"

namespace server {

namespace {

// One piece of a loop text as a number: finite numbers as they are; "nan", "inf",
// "infinity" (any case, with a sign) and decimals too large for a double read as not-a-number,
// so that they still count as a piece. None for a piece that is no number.
std::optional<double> pieceNumber(std::string_view piece) {
  if (auto n = core::parseNumber(piece)) return n;
  std::string_view body = piece;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  std::string lower;
  for (char c : body) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "nan" || lower == "inf" || lower == "infinity") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  double value = 0;
  auto r =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec != std::errc::result_out_of_range || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // Out of range: too small is as good as 0, too large is no finite number.
  auto e = lower.find('e');
  if (e != std::string::npos && e + 1 < lower.size() && lower[e + 1] == '-') return 0.0;
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::string VideoLoop::text() const {
  return core::formatFixed(intro, 4) + "," + core::formatFixed(loop, 4);
}

std::optional<VideoLoop> VideoLoop::parse(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  std::vector<double> numbers;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto piece = text.substr(0, comma);
    if (auto n = pieceNumber(piece)) numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (numbers.size() != 2 || !(numbers[0] >= 0) || !(numbers[1] > 0)) return std::nullopt;
  return VideoLoop{numbers[0], numbers[1]};
}

}  // namespace server
