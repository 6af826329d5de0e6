/*
 * Reads and changes single settings in a key file on disk. Nothing is cached: each read parses the
 * file afresh, and each change loads it, alters one key and replaces the whole file, so edits made
 * by hand show at the next read and survive the next change. The typed getters go through `raw`,
 * the setters and `remove` through `write`.
 */
#include "platform/UserDefaults.h"

#include <memory>

#include <glib.h>

#include "platform/AppPaths.h"

namespace platform {
namespace {

constexpr const char* kGroup = "Vorgaben";

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

// The keys of `file`; none at all when it cannot be read whole (GLib keeps what it parsed
// before the damage, which would be half a file).
KeyFilePtr load(const std::filesystem::path& file) {
  KeyFilePtr keys(g_key_file_new());
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
    // GLib may have filled the old object up to the damage; a new one makes every key read as
    // unset.
    keys.reset(g_key_file_new());
  }
  return keys;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults(configFolder() / "einstellungen.ini");
  return defaults;
}

// A missing file, group or key gives none, as does a value GLib cannot decode; an empty value is
// still a value.
std::optional<std::string> UserDefaults::raw(std::string_view key) const {
  auto keys = load(file_);
  std::string k(key);
  char* value = g_key_file_get_string(keys.get(), kGroup, k.c_str(), nullptr);
  if (!value) return std::nullopt;
  std::string out(value);
  g_free(value);
  return out;
}

// Loads the file itself because `load` hides the error. A missing file is the normal first start
// and gives false.
bool UserDefaults::unreadable() const {
  KeyFilePtr keys(g_key_file_new());
  GError* error = nullptr;
  if (g_key_file_load_from_file(keys.get(), file_.c_str(), G_KEY_FILE_NONE, &error)) return false;
  const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
  g_clear_error(&error);
  return !missing;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const { return raw(key); }

// Only these four spellings count: "yes" or "TRUE" reads as unset, so the caller's own default
// applies.
std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  auto v = raw(key);
  if (!v) return std::nullopt;
  if (*v == "true" || *v == "1") return true;
  if (*v == "false" || *v == "0") return false;
  return std::nullopt;
}

bool UserDefaults::write(std::string_view key, const std::optional<std::string>& value) {
  KeyFilePtr keys(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys.get(), file_.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error) &&
      !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    // A file that exists but cannot be read (broken by hand, say) would lose every other
    // setting when rewritten with this one key: keep it beside the new file instead.
    g_clear_error(&error);
    std::error_code ec;
    std::filesystem::rename(file_, file_.string() + ".defekt", ec);
    // Without the copy set aside nothing is written, so the damaged file stays in place.
    if (ec) return false;
    keys.reset(g_key_file_new());
  }
  g_clear_error(&error);
  std::string k(key);
  if (value) {
    g_key_file_set_string(keys.get(), kGroup, k.c_str(), value->c_str());
  } else {
    // The error is ignored, since removing a key that is not there already has the wanted result.
    g_key_file_remove_key(keys.get(), kGroup, k.c_str(), nullptr);
  }
  gsize length = 0;
  char* data = g_key_file_to_data(keys.get(), &length, nullptr);
  std::string bytes(data, length);
  g_free(data);
  try {
    std::filesystem::create_directories(file_.parent_path());
    writeFileAtomically(file_, bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool UserDefaults::set(std::string_view key, const std::string& value) { return write(key, value); }
bool UserDefaults::setBool(std::string_view key, bool value) {
  return write(key, std::string(value ? "true" : "false"));
}
bool UserDefaults::remove(std::string_view key) { return write(key, std::nullopt); }

}  // namespace platform
