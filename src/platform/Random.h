#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// `count` bytes from the kernel's secure random generator (getrandom); none when the kernel
// gives no random bytes.
std::optional<std::vector<unsigned char>> randomBytes(std::size_t count);

// `count` bytes from the kernel's secure random generator (getrandom) as 2·count lower-case
// hex digits; none when the kernel gives no random bytes.
std::optional<std::string> randomHex(std::size_t count);

// `bytes` as lower-case hex digits, two per byte.
std::string hexDigits(const unsigned char* bytes, std::size_t count);

}  // namespace platform
