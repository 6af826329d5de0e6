/*
 * Reads one byte range of a file piece by piece. The file is opened at the first read unless the
 * slice already carries an open one. Each reader keeps its own offset and reads with pread, so
 * readers that share an `OpenFile` do not move each other's position. `offset_` rises and
 * `remaining_` falls by the same amount until nothing remains.
 */
#include "platform/FileSliceReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::shared_ptr<const OpenFile> OpenFile::open(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    throw FileSliceError("Videodatei „" + file.filename().string() +
                         "“ lässt sich nicht öffnen: " + std::strerror(errno));
  }
  return std::make_shared<const OpenFile>(Key{}, std::move(fd),
                                          static_cast<std::uint64_t>(info.st_size));
}

FileSliceReader::FileSliceReader(FileSlice slice)
    : slice_(std::move(slice)), offset_(slice_.start), remaining_(slice_.length) {}

FileSliceReader::~FileSliceReader() = default;

void FileSliceReader::open() { slice_.opened = OpenFile::open(slice_.file); }

std::size_t FileSliceReader::read(char* buffer, std::size_t capacity) {
  if (remaining_ == 0 || capacity == 0) return 0;
  if (!slice_.opened) open();
  // The smallest bound wins: with 10 bytes remaining and a buffer of 4,096, at most 10 are
  // requested, so a read does not run past the slice.
  auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>({remaining_, capacity, static_cast<std::uint64_t>(kChunkSize)}));
  ssize_t got;
  do {
    got = ::pread(slice_.opened->descriptor(), buffer, want, static_cast<off_t>(offset_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    throw FileSliceError("Videodatei „" + slice_.file.filename().string() +
                         "“ lässt sich nicht lesen: " + std::strerror(errno));
  }
  // The file is shorter than the slice. Returning 0 here would look like the regular end of the
  // slice.
  if (got == 0) {
    throw FileSliceError("Videodatei „" + slice_.file.filename().string() +
                         "“ endet vorzeitig: " + std::to_string(remaining_) + " Bytes fehlen");
  }
  offset_ += static_cast<std::uint64_t>(got);
  remaining_ -= static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

std::string FileSliceReader::readChunk() {
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kChunkSize)),
                    '\0');
  // A short read cuts the string to the bytes received; a finished slice gives an empty one.
  chunk.resize(read(chunk.data(), chunk.size()));
  return chunk;
}

}  // namespace platform
