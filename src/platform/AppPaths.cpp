/*
 * Builds the per-user folder paths and replaces files so that a reader meets either the old
 * content or the new. Folder cleaning and the removal of stale files work through error codes and
 * carry on past a failure, while the writer throws. Writer and stale-file removal share one naming
 * pattern: the name that mkstemp completes for a target is the name the later scan recognises as
 * belonging to it.
 */
#include "platform/AppPaths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace platform {

std::filesystem::path appFolder() {
  return std::filesystem::path(g_get_user_data_dir()) / kAppFolderName;
}

std::filesystem::path configFolder() {
  return std::filesystem::path(g_get_user_config_dir()) / kAppFolderName;
}

std::filesystem::path workFolder() { return appFolder() / "Zwischendateien"; }

void clearWorkFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Runs for a folder that already existed too, so one with wider rights is narrowed to its owner.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  // The entries are collected before the first removal, because it is unspecified whether an open
  // directory iterator notices changes to its folder.
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    std::error_code ignored;
    std::filesystem::remove_all(entry, ignored);
  }
}

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Temporary files of an atomic write: the target's name, ".tmp." and six characters that
// mkstemp chose. The name is this function's own, so a stale one can be told from a user's.
constexpr std::string_view kTemporaryInfix = ".tmp.";
constexpr std::size_t kTemporaryTail = 6;

bool isTemporaryOf(const std::string& name, const std::string& target) {
  // For the target "a.json" the length must be 6 + 5 + 6 = 17, as in "a.json.tmp.Ab3x9Z". Checking
  // it first keeps the comparisons and `end() - 6` below within the name.
  if (name.size() != target.size() + kTemporaryInfix.size() + kTemporaryTail) return false;
  if (name.compare(0, target.size(), target) != 0) return false;
  if (name.compare(target.size(), kTemporaryInfix.size(), kTemporaryInfix) != 0) return false;
  return std::all_of(name.end() - kTemporaryTail, name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                         std::filesystem::perms mode) {
  // mkstemp needs the six X at the very end and overwrites them in place, hence a string of its
  // own. Staying beside the target keeps the later rename within one file system.
  auto tmpl = target.string() + std::string(kTemporaryInfix) + "XXXXXX";
  UniqueFd fd(mkstemp(tmpl.data()));
  if (!fd) fail("Datei nicht anlegbar: " + target.string());
  std::filesystem::path tmp = tmpl;
  // Every failure below closes the descriptor (its owner) and removes the temporary file.
  auto failAndRemove = [&](const std::string& what) {
    // Closing and removing may change errno, from which `fail` builds its exception.
    int saved = errno;
    fd.reset();
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    errno = saved;
    fail(what);
  };
  fchmod(fd.get(), static_cast<mode_t>(mode));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    auto n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failAndRemove("Datei nicht schreibbar: " + target.string());
    }
    // A write may take fewer bytes than offered: of 10 bytes with 4 written, the next round starts
    // at byte 4 with 6 left.
    p += n;
    left -= std::size_t(n);
  }
  // The data must reach the disk before the rename, or a power cut could leave the target's name
  // on an incomplete file.
  if (::fsync(fd.get()) != 0 || fd.close() != 0) {
    failAndRemove("Datei nicht schreibbar: " + target.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw std::system_error(ec, "Datei nicht ersetzbar: " + target.string());
  }
}

// Must not run during a write to the same target, whose temporary file matches as well.
void removeStaleTemporaries(const std::filesystem::path& target) {
  auto name = target.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!isTemporaryOf(it->path().filename().string(), name)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace platform
