/*
 * Answers requests for a video file, including partial ones. rangeAnswer() has byteRange() turn
 * the header into inclusive positions, then checks them against the file size and builds the
 * status, headers and body slice. byteRange() itself never rejects: it expresses an unmeetable
 * range through its positions, which rangeAnswer() turns into 416.
 */
#include "playback/VideoRangeAnswer.h"

#include <charconv>
#include <string>

namespace playback {
namespace {

// A decimal 64-bit integer: an optional "+" or "-", then digits only.
std::optional<std::int64_t> integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign with no digits after it is not a number.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read the magnitude without its sign, so the most negative value still fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  // The negative side reaches one further: 9223372036854775808 fits only with a minus.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // INT64_MIN is returned by name because its magnitude has no positive int64_t to negate.
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

void standingHeaders(platform::VideoResponse& r) {
  r.headers.emplace_back("Content-Type", "video/mp4");
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Cache-Control", "no-store");
}

}  // namespace

ByteRange byteRange(std::optional<std::string_view> header, std::int64_t size) {
  // Starts as the whole file; a missing header, another unit or a text without "-" returns it
  // unchanged and is answered with 200.
  ByteRange r{0, size - 1, false};
  constexpr std::string_view kUnit = "bytes=";
  if (!header || header->substr(0, kUnit.size()) != kUnit) return r;
  std::string_view rest = header->substr(kUnit.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return r;
  // From here on the answer is partial even if neither number can be read: "bytes=-" gives the
  // whole file as 206.
  r.partial = true;
  std::string_view a = rest.substr(0, dash);
  std::string_view b = rest.substr(dash + 1);
  auto first = integer(a);
  auto last = integer(b);
  // For 1000 bytes, "200-299" gives 200 to 299, "200-5000" gives 200 to 999, "-100" gives 900 to
  // 999 and "-5000" starts at 0. "-0" starts at 1000, past the end, and so becomes 416.
  if (!a.empty()) {
    if (first) {
      r.start = *first;
      if (last && *last <= size - 1) r.end = *last;
    }
  } else if (last) {
    // The last `last` bytes; a negative count asks for more than the file, i.e. nothing.
    r.start = *last < 0 ? size : (size - *last > 0 ? size - *last : 0);
  }
  return r;
}

platform::VideoResponse rangeAnswer(std::string_view method, std::optional<std::string_view> range,
                                    const std::filesystem::path& file, std::int64_t size) {
  platform::VideoResponse r;
  ByteRange want = byteRange(range, size);
  standingHeaders(r);
  // Catches reversed ranges such as "500-200" and starts at or past the end, before the length is
  // computed and cast to unsigned.
  if (want.end < want.start || want.start >= size || want.start < 0) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  // Both ends are inclusive, so 200 to 299 is 100 bytes.
  std::int64_t length = want.end - want.start + 1;
  r.status = want.partial ? 206 : 200;
  r.headers.emplace_back("Content-Length", std::to_string(length));
  if (want.partial) {
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(want.start) + "-" +
                                                std::to_string(want.end) + "/" +
                                                std::to_string(size));
  }
  if (method != "HEAD") {
    r.body = platform::FileSlice{file, static_cast<std::uint64_t>(want.start),
                                 static_cast<std::uint64_t>(length)};
  }
  return r;
}

platform::VideoResponse notFoundAnswer() {
  platform::VideoResponse r;
  r.status = 404;
  // Lets a page from another origin read the status instead of seeing only a failed request.
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

}  // namespace playback
