#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// A byte range of one file: `length` bytes from `start`.
struct FileSlice {
  std::filesystem::path file;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const FileSlice&) const = default;
};

// The file could not be opened or read, or it ended before the slice did. German text.
class FileSliceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one slice of a file in pieces of at most 1 MiB. Blocking: use it on a worker thread,
// from one thread at a time. The file is opened on the first read and closed with the reader.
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
  int fd_ = -1;
  std::uint64_t offset_;
  std::uint64_t remaining_;
};

}  // namespace platform
