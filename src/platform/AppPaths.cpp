#include "platform/AppPaths.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::filesystem::path appFolder() {
  return std::filesystem::path(g_get_user_data_dir()) / kAppFolderName;
}

std::filesystem::path configFolder() {
  return std::filesystem::path(g_get_user_config_dir()) / kAppFolderName;
}

namespace {
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

void writeFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                         std::filesystem::perms mode) {
  auto tmpl = target.string() + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) fail("Datei nicht anlegbar: " + target.string());
  std::filesystem::path tmp = tmpl;
  auto cleanup = [&] {
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
  };
  fchmod(fd, static_cast<mode_t>(mode));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    auto n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      cleanup();
      errno = saved;
      fail("Datei nicht schreibbar: " + target.string());
    }
    p += n;
    left -= std::size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    errno = saved;
    fail("Datei nicht schreibbar: " + target.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw std::system_error(ec, "Datei nicht ersetzbar: " + target.string());
  }
}

}  // namespace platform
