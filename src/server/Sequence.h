#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/Json.h"

namespace server {

// The page sequence of a screen or wall, read leniently member by member: a member that is
// missing or of another type takes its default. `APIClient` offers it as
// `APIClient::Sequence`.
struct Sequence {
  struct Page {
    std::string id;
    std::optional<std::string> name;
    std::int64_t duration = 15;  // seconds
    std::optional<Json> schedule;
    Json raw;
    bool operator==(const Page&) const = default;
  };

  std::string kind = "device";
  std::optional<std::string> name;
  double ratio = 16.0 / 9.0;  // width / height
  std::vector<Page> pages;

  // Reads a reply body; throws DecodeError when it is not a JSON object. A "ratio" or a
  // page's "duration_sec" beyond any sensible screen (ratio outside 0.01 to 100, a duration
  // beyond a billion seconds) counts as missing.
  static Sequence fromJson(const Json& body);
  bool operator==(const Sequence&) const = default;
};

}  // namespace server
