#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// `base` (http or https with a host, or file) with `segments` appended to its path after a
// "/", its query and fragment kept; escapes stay as written. None for other schemes or
// unparsable text.
std::optional<std::string> appendToPath(std::string_view base, std::string_view segments);

// The components of an absolute address, escapes kept as written; -1 for no port.
struct AddressParts {
  std::string scheme;
  std::optional<std::string> userinfo;
  std::string host;  // empty when the address has none
  int port = -1;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool operator==(const AddressParts&) const = default;
};

// Splits an absolute address into its components; none when it cannot be parsed.
std::optional<AddressParts> splitAddress(std::string_view address);
// Puts the components together again; none when they make no address.
std::optional<std::string> joinAddress(const AddressParts& parts);

// The name and value pairs of a query (the part after "?"), percent-escapes decoded, in
// order; a pair whose name or value does not decode is left out.
std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query);

// True when the address may carry the program's secrets: https, or http to a loopback host.
bool isSecureAddress(std::string_view address);

// True when `address` is an absolute address (any scheme) with a non-empty host; escapes
// must be valid.
bool hasHost(std::string_view address);

// The host of an absolute address as written (any scheme); empty when there is none or the
// text cannot be parsed.
std::string hostOf(std::string_view address);

// True when `text` parses as an address, leniently (as a browser takes it).
bool isAddress(std::string_view text);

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

}  // namespace platform::http
