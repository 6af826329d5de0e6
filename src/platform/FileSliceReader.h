#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// The file could not be opened or read, or it ended before the slice did. German text.
class FileSliceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file opened for reading, with its size at opening. It keeps reading the same file when
// the name is given to a newer one meanwhile, so a size and the bytes sent under it always
// belong together. Closed with the last owner; any thread may read it.
class OpenFile {
  struct Key {};

 public:
  // Throws FileSliceError.
  static std::shared_ptr<const OpenFile> open(const std::filesystem::path& file);
  OpenFile(Key, UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  int descriptor() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

// A byte range of one file: `length` bytes from `start`. The bytes come from `opened` when it
// is set (the file as it was when the range was decided), else from `file` opened when the
// first bytes are read.
struct FileSlice {
  std::filesystem::path file;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::shared_ptr<const OpenFile> opened{};
  bool operator==(const FileSlice&) const = default;
};

// Reads one slice of a file in pieces of at most 1 MiB. Blocking: use it on a worker thread,
// from one thread at a time. A file not opened yet is opened on the first read; the reader
// lets go of it when it goes.
class FileSliceReader {
 public:
  static constexpr std::size_t kChunkSize = 1 << 20;

  explicit FileSliceReader(FileSlice slice);
  ~FileSliceReader();
  FileSliceReader(const FileSliceReader&) = delete;
  FileSliceReader& operator=(const FileSliceReader&) = delete;

  // Copies the next bytes of the slice into `buffer`, at most `capacity` and 1 MiB; 0 once
  // the whole slice was read. Throws FileSliceError when the file cannot be opened or read,
  // or ends early.
  std::size_t read(char* buffer, std::size_t capacity);
  // The next piece of at most 1 MiB; empty once the whole slice was read.
  std::string readChunk();
  std::uint64_t remaining() const { return remaining_; }

 private:
  void open();

  FileSlice slice_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
};

}  // namespace platform
