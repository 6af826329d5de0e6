/*
 * Draws random bytes from the kernel, spells bytes as hex and builds temporary names; randomHex
 * chains randomBytes and hexDigits, while freshName takes its randomness from GLib's UUID.
 */
#include "platform/Random.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include <glib.h>
#include <sys/random.h>

namespace platform {

std::optional<std::vector<unsigned char>> randomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    // The kernel may give fewer bytes than asked, so each round requests only the rest behind
    // `filled`; a count of 0 skips the loop and gives an empty vector, not none.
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

std::filesystem::path freshName(const std::filesystem::path& folder, std::string_view prefix,
                                std::string_view suffix) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::unique_ptr<gchar, decltype(&g_free)> uuid(g_uuid_string_random(), &g_free);
  std::string name(prefix);
  name += uuid.get();
  name += suffix;
  return folder / name;
}

std::string hexDigits(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // High half first: 0x3a gives 3 from the shift and 10 from the mask, so "3a".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace platform
