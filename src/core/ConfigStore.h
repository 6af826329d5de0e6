#pragma once

#include <filesystem>

#include "core/AppConfig.h"
#include "core/Log.h"

namespace core {

// Owns the location of "config.json" and writes the configuration to it. Main thread; the
// file is small, so it is read and written synchronously.
class ConfigStore {
 public:
  // The application folder (not created here); the log, the local videos and native playback
  // keep their files there too.
  static std::filesystem::path defaultFolder();

  // Creates `folder` if it is missing (a failure shows later, when saving) and removes the
  // temporary files of saves that were killed halfway.
  explicit ConfigStore(const std::filesystem::path& folder, Log& log = Log::shared());

  const std::filesystem::path& url() const { return url_; }

  // Writes `config` atomically: a reader sees the old file or the new one, never a part. A
  // failure is logged at level error; the previous file stays as it was.
  void save(const AppConfig& config);

  // Reads "config.json". A missing file gives the default configuration. A file that was read
  // whole but cannot be decoded, or one larger than kMaxConfigBytes (never read beyond that),
  // also gives the defaults, but it is first moved aside to
  // "config.json.defekt" (replacing an older one) with a warning, so the next save does not
  // destroy the saved assignments. A file that cannot be opened or read gives the defaults
  // with a warning and stays where it is: `save` writes nothing over it until a later `load`
  // reads it.
  AppConfig load();

 private:
  std::filesystem::path url_;
  Log& log_;
  bool unreadable_ = false;  // the last load could not read the file
  bool skipLogged_ = false;  // a save skipped for that reason was logged
};

}  // namespace core
