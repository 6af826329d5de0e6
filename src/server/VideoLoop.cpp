#include "server/VideoLoop.h"

#include <vector>

#include "core/Numbers.h"

namespace server {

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
    if (auto n = core::parseNumber(piece)) numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (numbers.size() != 2 || !(numbers[0] >= 0) || !(numbers[1] > 0)) return std::nullopt;
  return VideoLoop{numbers[0], numbers[1]};
}

}  // namespace server
