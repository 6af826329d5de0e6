#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `count` bytes from the kernel's secure random generator (getrandom); none when the kernel
// gives no random bytes.
std::optional<std::vector<unsigned char>> randomBytes(std::size_t count);

// `count` bytes from the kernel's secure random generator (getrandom) as 2·count lower-case
// hex digits; none when the kernel gives no random bytes.
std::optional<std::string> randomHex(std::size_t count);

// A name in `folder` for a temporary file or folder of this program: `prefix`, a new random
// UUID and `suffix` ("alt-" + UUID + ".mp4"). No other run or thread draws the same name, so
// the caller may create it without looking first. The folder is made when missing; a folder
// that cannot be made shows when the name is first used.
std::filesystem::path freshName(const std::filesystem::path& folder, std::string_view prefix,
                                std::string_view suffix = {});

// `bytes` as lower-case hex digits, two per byte.
std::string hexDigits(const unsigned char* bytes, std::size_t count);

}  // namespace platform
