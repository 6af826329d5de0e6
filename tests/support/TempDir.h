/*
 * Gives each test its own folder for files, tied to the lifetime of an object, plus helpers that
 * move whole files in and out of strings as raw bytes. A path built with the `/` operator can go
 * straight to the helpers, as long as the object is still alive.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <glib.h>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("vistaro-test-XXXXXX", &error);
    if (!made) {
      std::string message = error ? error->message : "";
      g_clear_error(&error);
      throw std::runtime_error("Temporärer Ordner nicht anlegbar: " + message);
    }
    path_ = made;
    g_free(made);
  }
  ~TempDir() {
    // The error code overload reports a failed removal without throwing, which would end the
    // program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened yields an empty string, just like an empty file.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` to `path`, creating the folders above it.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testsupport
