#pragma once

#include <string>
#include <string_view>

namespace platform {

// The SHA-256 digest of `bytes` as 64 lower-case hex digits; empty if the digest failed.
std::string sha256Hex(std::string_view bytes);

// True when `a` and `b` are equal, compared in a time that does not depend on where they
// differ (for secrets such as PIN hashes).
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace platform
