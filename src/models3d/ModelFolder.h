#pragma once

// The folder the engine writes a model into, as the model reader opens files from it: names
// from the model's own files (material libraries, textures) resolve inside that folder only,
// and only regular files are read, up to a size.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

namespace models3d {

class ModelFolder {
 public:
  enum class Problem { none, outside, missing, notAFile, unreadable, tooLarge };

  struct Opened {
    std::filesystem::path path;  // as written for messages: folder / name
    platform::UniqueFd file;     // open when `problem` is none
    Problem problem = Problem::none;
  };

  // The folder of the model file `model`.
  explicit ModelFolder(const std::filesystem::path& model);

  // Opens `name` (relative to the folder, as a model file writes it) for reading. An absolute
  // name, or one that leads out of the folder (also through a symbolic link), is `outside`;
  // anything but a regular file is `notAFile`, so a device or a pipe is never read.
  Opened open(std::string_view name) const;

  // Opens the model file itself the same way (its own name may be anywhere).
  static Opened openFile(const std::filesystem::path& file);

 private:
  std::filesystem::path folder_;     // as given, for messages
  std::filesystem::path canonical_;  // resolved, for the inside check
};

// All bytes of `file`, at most `limit` of them; none when it cannot be read or is larger.
// `problem` then says which.
std::optional<std::vector<std::uint8_t>> readAll(const platform::UniqueFd& file, std::size_t limit,
                                                 ModelFolder::Problem& problem);

// Reads a text file line by line, each line at most `limit` bytes (without its end).
class LineReader {
 public:
  enum class Status { line, end, tooLong, unreadable };

  LineReader(const platform::UniqueFd& file, std::size_t limit) : fd_(file.get()), limit_(limit) {}
  // The next line without its "\n" (and "\r\n"); valid until the next call.
  Status next(std::string_view& line);
  std::size_t lineNumber() const { return number_; }

 private:
  bool fill();

  int fd_;
  std::size_t limit_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // start of unread bytes in buffer_
  std::size_t end_ = 0;    // end of valid bytes in buffer_
  bool eof_ = false;
  bool failed_ = false;
  std::size_t number_ = 0;
};

}  // namespace models3d
