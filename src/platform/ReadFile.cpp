#include "platform/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace platform {

FileContents readFile(const std::filesystem::path& path) {
  return readFile(path, std::numeric_limits<std::size_t>::max());
}

FileContents readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  FileContents out;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    out.error = std::error_code(errno, std::generic_category());
    return out;
  }
  // Files in /proc and /sys report no or a nominal size: read on until the end either way.
  struct stat info {};
  std::size_t chunk = 64 * 1024;
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    chunk = std::max(chunk, std::size_t(info.st_size) + 1);  // all of it in one read
  }
  for (;;) {
    std::size_t used = out.bytes.size();
    if (used >= maxBytes) {
      // One byte more tells whether the file goes on.
      char more = 0;
      auto n = ::read(fd.get(), &more, 1);
      if (n < 0 && errno == EINTR) continue;
      out.truncated = n > 0;
      return out;
    }
    std::size_t want = std::min(chunk, maxBytes - used);
    out.bytes.resize(used + want);
    auto n = ::read(fd.get(), out.bytes.data() + used, want);
    if (n < 0 && errno == EINTR) {
      out.bytes.resize(used);
      continue;
    }
    if (n < 0) {
      out.error = std::error_code(errno, std::generic_category());
      out.bytes.clear();
      return out;
    }
    out.bytes.resize(used + std::size_t(n));
    if (n == 0) return out;
  }
}

}  // namespace platform
