#include "platform/Random.h"

#include <cerrno>

#include <sys/random.h>

namespace platform {

std::optional<std::vector<unsigned char>> randomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::optional<std::string> randomHex(std::size_t count) {
  auto bytes = randomBytes(count);
  if (!bytes) return std::nullopt;
  return hexDigits(bytes->data(), count);
}

std::string hexDigits(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace platform
