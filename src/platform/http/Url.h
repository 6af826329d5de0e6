#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// Scheme (lower case), host (lower case, IPv6 without brackets) and port (the scheme's
// default when none is written) of an absolute http or https address.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute http(s) address; none for other schemes or unparsable text.
std::optional<Origin> originOf(std::string_view url);

// `reference` resolved against the absolute address `base` (RFC 3986); percent-escapes in
// the reference are kept as written. None when either cannot be parsed.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// True for "localhost", 127.0.0.0/8 and ::1.
bool isLoopbackHost(std::string_view host);

// Percent-encodes every byte of the UTF-8 `text` except ASCII letters, digits and the
// characters in `keep`, as "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text, std::string_view keep = "");

// A value for one path segment or one query value: everything but letters, digits, "-", ".",
// "_" and "~" is encoded, so "/", "?", "&" and "#" cannot change the address. A segment "."
// or ".." stays a dot segment (escaping does not help: parsers decode "%2E" first); callers
// refuse such paths with `hasDotSegment`.
inline std::string encodeSegment(std::string_view text) { return percentEncode(text, "-._~"); }

// True when the path part (before "?" or "#") of `path` has a segment "." or "..", also when
// written with "%2E": resolving the address would remove or climb over it.
bool hasDotSegment(std::string_view path);

// `components` ("a/b.html") appended to the path of `base` as path components, with one "/"
// between them; query and fragment of `base` kept. None unless `base` is an absolute http or
// https address with a host, or a file address.
std::optional<std::string> appendPath(std::string_view base, std::string_view components);

}  // namespace platform::http
