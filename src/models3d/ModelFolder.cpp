/*
 * Opens regular files only, confines names taken from a model to that model's folder, and reads
 * the result whole or line by line. A ModelFolder resolves its folder once; open() resolves a name
 * against it and compares the two paths before openRegular() opens anything, while openFile() goes
 * there directly. File failures travel as a Problem or Status value, not as exceptions. readAll()
 * and LineReader work on a descriptor opened this way; LineReader keeps just its number, so the
 * Opened must outlive it.
 */
#include "models3d/ModelFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace models3d {

namespace {

// Opens without blocking (a pipe would wait for a writer) and keeps only regular files.
ModelFolder::Opened openRegular(const std::filesystem::path& resolved,
                                const std::filesystem::path& shown) {
  ModelFolder::Opened opened;
  opened.path = shown;
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    opened.problem = errno == ENOENT || errno == ENOTDIR ? ModelFolder::Problem::missing
                                                         : ModelFolder::Problem::unreadable;
    return opened;
  }
  platform::UniqueFd file(fd);
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer describes the very file that will be
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    opened.problem = ModelFolder::Problem::unreadable;
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.problem = ModelFolder::Problem::notAFile;
    return opened;
  }
  // Back to blocking reads for the regular file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.file = std::move(file);
  return opened;
}

}  // namespace

// A bare name such as "model.obj" has no parent path, so the current directory stands in. If
// resolving fails, canonical_ is left empty and open() answers `outside`.
ModelFolder::ModelFolder(const std::filesystem::path& model) : folder_(model.parent_path()) {
  std::error_code ec;
  canonical_ = std::filesystem::weakly_canonical(
      folder_.empty() ? std::filesystem::current_path(ec) : folder_, ec);
}

ModelFolder::Opened ModelFolder::open(std::string_view name) const {
  const std::filesystem::path relative{std::string(name)};
  const std::filesystem::path shown = folder_ / relative;
  std::error_code ec;
  const std::filesystem::path resolved =
      relative.is_absolute() ? relative
                             : std::filesystem::weakly_canonical(canonical_ / relative, ec);
  // Inside means below the folder: the resolved path starts with every part of the folder.
  const auto [folderEnd, resolvedAt] =
      std::mismatch(canonical_.begin(), canonical_.end(), resolved.begin(), resolved.end());
  // The comparison goes part by part: from /m/out, "../x.png" resolves to /m/x.png and stops at
  // "out", and /m/out2 does not pass for /m/out. A name like "." resolves to the folder itself,
  // leaves no part over and is refused too.
  if (relative.is_absolute() || ec || canonical_.empty() || folderEnd != canonical_.end() ||
      resolvedAt == resolved.end()) {
    Opened opened;
    opened.path = shown;
    opened.problem = Problem::outside;
    return opened;
  }
  return openRegular(resolved, shown);
}

ModelFolder::Opened ModelFolder::openFile(const std::filesystem::path& file) {
  return openRegular(file, file);
}

std::optional<std::vector<std::uint8_t>> readAll(const platform::UniqueFd& file, std::size_t limit,
                                                 ModelFolder::Problem& problem) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    problem = ModelFolder::Problem::unreadable;
    return std::nullopt;
  }
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
    problem = ModelFolder::Problem::tooLarge;
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      // The file may have grown since: read on up to the limit.
      if (bytes.size() >= limit) {
        // Exactly `limit` bytes are allowed, so one more byte is asked for to tell a full file
        // from a larger one.
        std::uint8_t probe;
        const ssize_t n = ::read(file.get(), &probe, 1);
        if (n == 0) break;
        problem = n < 0 ? ModelFolder::Problem::unreadable : ModelFolder::Problem::tooLarge;
        return std::nullopt;
      }
      // Room must be made before the next read, since a request for zero bytes would look like the
      // end of the file. A 100-byte file with a limit of 1000 grows to 1000 here, reads 0 and is
      // cut back to 100 below.
      bytes.resize(std::min(limit, std::max<std::size_t>(bytes.size() * 2, 65536)));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = ModelFolder::Problem::unreadable;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  problem = ModelFolder::Problem::none;
  return bytes;
}

// Moves the unread bytes to the front and appends one read. This is what invalidates the view that
// next() handed out before.
bool LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.empty()) buffer_.resize(std::min<std::size_t>(limit_ + 2, 1 << 16));
  // The cap leaves room for a full line plus "\r\n". With a limit of 65536 the buffer starts at
  // 65536 and grows once, to 65538. next() gives up on a line that fills the capped buffer, so the
  // read below has room.
  if (end_ == buffer_.size()) buffer_.resize(std::min(buffer_.size() * 2, limit_ + 2));
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

LineReader::Status LineReader::next(std::string_view& line) {
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* found =
        end_ > scanned ? std::memchr(buffer_.data() + scanned, '\n', end_ - scanned) : nullptr;
    if (found) {
      std::size_t length = static_cast<const char*>(found) - start;
      const std::size_t consumed = length + 1;
      if (length > 0 && start[length - 1] == '\r') --length;
      if (length > limit_) return Status::tooLong;
      line = std::string_view(start, length);
      begin_ += consumed;
      ++number_;
      return Status::line;
    }
    if (end_ - begin_ > limit_ + 1) return Status::tooLong;
    // Complete lines still in the buffer have been delivered by now. After a read error the
    // remainder is dropped, as it may be cut off; at the end of the file it counts as a last line
    // without "\n".
    if (eof_ || failed_) {
      if (failed_) return Status::unreadable;
      if (end_ == begin_) return Status::end;
      std::size_t length = end_ - begin_;
      if (start[length - 1] == '\r') --length;
      line = std::string_view(start, length);
      begin_ = end_;
      ++number_;
      return Status::line;
    }
    // Remembered relative to begin_, because fill() shifts the bytes; the part already searched is
    // not searched again. The result of fill() is read from eof_ and failed_ on the next turn.
    const std::size_t offset = end_ - begin_;
    fill();
    scanned = begin_ + offset;
  }
}

}  // namespace models3d
