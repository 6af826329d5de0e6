#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace platform {

// An owned GLib key file (the format of desktop entries and of many system settings files).
struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// The file read from `text`; none when it is not a key file.
KeyFile parseKeyFile(std::string_view text);

// The raw value of `key` in `group` without blanks around it; none when it is not set.
std::optional<std::string> keyFileText(GKeyFile* file, const char* group, const char* key);

// A boolean as the desktops write it: "true", "yes", "1" or "false", "no", "0" in any case
// (GLib's own reader refuses "True"); none when it is missing or something else.
std::optional<bool> keyFileBoolean(GKeyFile* file, const char* group, const char* key);

}  // namespace platform
