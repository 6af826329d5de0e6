#pragma once

// server: the server client (APIClient, APIError, the server's records). Includes core/,
// platform/ and async/ only.

#include <optional>
#include <string>
#include <string_view>

namespace server {

// The loop points of a page video: `intro` seconds played once, then `loop` seconds repeated.
// `APIClient` offers it as `APIClient::VideoLoop`.
struct VideoLoop {
  double intro = 0;
  double loop = 0;

  // The loop text: "%.4f,%.4f" without locale, e.g. "1.5000,12.0000".
  std::string text() const;
  // Reads a loop text: trimmed, split at commas (empty pieces dropped), pieces that are not
  // numbers dropped; exactly two numbers with intro >= 0 and 0 < loop must remain. "nan" and
  // "inf" count as numbers (so "nan,1,2" is three) but never make a valid loop.
  static std::optional<VideoLoop> parse(std::string_view text);

  bool operator==(const VideoLoop&) const = default;
};

}  // namespace server
