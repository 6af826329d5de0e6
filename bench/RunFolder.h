#pragma once

// The folder of one benchmark run: new and of a unique name in the temporary folder, so that
// two runs at once (of the same benchmark or of others) never touch each other's files.
// Removed with everything in it when its owner goes.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <glib.h>

namespace bench {

class RunFolder {
 public:
  // "vistaro-bench-" + `name` + "-" and six random characters.
  explicit RunFolder(const std::string& name) {
    const std::string pattern = "vistaro-bench-" + name + "-XXXXXX";
    gchar* made = g_dir_make_tmp(pattern.c_str(), nullptr);
    if (!made) throw std::runtime_error("Messordner lässt sich nicht anlegen");
    path_ = made;
    g_free(made);
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace bench
