#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "support/FolderPeak.h"

namespace testsupport {

// Takes free space away in the middle of a download, the same way each run: once `folder`
// holds `trigger` bytes, a file in a subfolder of it is given blocks until only `left` bytes
// stay free on that file system (or fewer). The main loop runs the downloads too, so nothing
// else is written into `folder` while it happens; `atSqueeze` is the folder's size then. The
// file goes with the object.
class DiskSqueeze {
 public:
  DiskSqueeze(std::filesystem::path folder, std::uint64_t trigger, std::uint64_t left)
      : folder_(std::move(folder)), trigger_(trigger), left_(left) {
    std::filesystem::create_directories(folder_ / "voll");
    source_ = g_timeout_add(
        2,
        [](gpointer data) -> gboolean {
          return static_cast<DiskSqueeze*>(data)->look() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        this);
  }
  ~DiskSqueeze() {
    if (source_) g_source_remove(source_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_ / "voll", ignored);
  }
  DiskSqueeze(const DiskSqueeze&) = delete;
  DiskSqueeze& operator=(const DiskSqueeze&) = delete;

  // Whether the space was taken; `problem` says why not when it could not be.
  bool squeezed() const { return squeezed_; }
  const std::string& problem() const { return problem_; }
  std::uintmax_t atSqueeze() const { return atSqueeze_; }

 private:
  // False once the space is taken (the source ends).
  bool look() {
    const auto size = folderBytes(folder_);
    if (size < trigger_) return true;
    atSqueeze_ = size;
    const auto available = std::filesystem::space(folder_).available;
    if (available > left_) {
      const auto file = folder_ / "voll" / "fueller";
      const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      const int error = fd < 0 ? errno : ::posix_fallocate(fd, 0, off_t(available - left_));
      if (fd >= 0) ::close(fd);
      if (error != 0) problem_ = "kein Platz zu belegen: " + std::to_string(error);
    }
    squeezed_ = problem_.empty();
    source_ = 0;
    return false;
  }

  std::filesystem::path folder_;
  std::uint64_t trigger_;
  std::uint64_t left_;
  guint source_ = 0;
  bool squeezed_ = false;
  std::string problem_;
  std::uintmax_t atSqueeze_ = 0;
};

}  // namespace testsupport
