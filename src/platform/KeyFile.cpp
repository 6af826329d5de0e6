/*
 * Parses key-file text with GLib and reads single values from it; keyFileBoolean matches the
 * trimmed text from keyFileText itself, so a missing key and an unknown word both give none.
 */
#include "platform/KeyFile.h"

namespace platform {

KeyFile parseKeyFile(std::string_view text) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    return nullptr;
  }
  return file;
}

std::optional<std::string> keyFileText(GKeyFile* file, const char* group, const char* key) {
  gchar* raw = g_key_file_get_value(file, group, key, nullptr);
  if (!raw) return std::nullopt;
  // g_strstrip trims in place and returns the same pointer, so `raw` stays valid for g_free once
  // the copy is made.
  std::string text(g_strstrip(raw));
  g_free(raw);
  return text;
}

std::optional<bool> keyFileBoolean(GKeyFile* file, const char* group, const char* key) {
  auto text = keyFileText(file, group, key);
  if (!text) return std::nullopt;
  for (const char* yes : {"true", "yes", "1"}) {
    if (g_ascii_strcasecmp(text->c_str(), yes) == 0) return true;
  }
  for (const char* no : {"false", "no", "0"}) {
    if (g_ascii_strcasecmp(text->c_str(), no) == 0) return false;
  }
  return std::nullopt;
}

}  // namespace platform
