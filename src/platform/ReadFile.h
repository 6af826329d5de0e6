#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

// The whole content of a file, or the error that stopped opening or reading it.
struct FileContents {
  std::string bytes;  // empty when `error` is set
  std::error_code error;
  bool truncated = false;  // the file goes on beyond the bytes read
  explicit operator bool() const { return !error; }
};

// Reads the whole file at `path`. Never throws for a failure of the file system: a missing
// file, a folder in its place or a read error of a device (EIO from a driver's sysfs file)
// come back in `error`.
FileContents readFile(const std::filesystem::path& path);
// Reads at most the first `maxBytes` of the file; `truncated` tells whether more followed.
FileContents readFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace platform
