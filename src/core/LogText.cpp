/*
 * Cuts and repairs UTF-8 text; oneLine works on the raw bytes and passes broken sequences through,
 * while firstCharacters repairs them first.
 */
#include "core/LogText.h"

#include <memory>

#include <glib.h>

namespace core {

std::string oneLine(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size());
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Only lead bytes count, so the cut falls between characters: with limit 1, "äb" keeps both
    // bytes of "ä" and stops at "b".
    bool continuation = (c & 0xC0) == 0x80;
    if (!continuation && characters++ == limit) break;
    out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
  }
  return out;
}

std::string validUtf8(std::string_view text) {
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
  return valid.get();
}

std::string firstCharacters(std::string_view text, std::size_t count) {
  const std::string valid = validUtf8(text);
  const char* end = valid.c_str();
  // Stepping by lead byte needs the repaired copy.
  for (std::size_t i = 0; i < count && *end != '\0'; ++i) end = g_utf8_next_char(end);
  return std::string(valid.c_str(), end);
}

}  // namespace core
