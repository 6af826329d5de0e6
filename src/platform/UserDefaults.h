#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user defaults ("serverURL", "playURL", "playerInBrowser" ...): a key file in the
// config folder. Every change is written at once (atomically). Main thread only; a file that
// cannot be read counts as empty and is moved to "<name>.defekt" before the next change is
// written, so nothing in it is lost; a failed write is reported by `set`/`remove` returning
// false.
class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);
  // The program's defaults: configFolder() / "einstellungen.ini".
  static UserDefaults& standard();

  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  bool set(std::string_view key, const std::string& value);
  bool setBool(std::string_view key, bool value);
  bool remove(std::string_view key);
  // Whether the file is there but no readable key file (so every key reads as unset).
  bool unreadable() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::optional<std::string> raw(std::string_view key) const;
  bool write(std::string_view key, const std::optional<std::string>& value);

  std::filesystem::path file_;
};

}  // namespace platform
