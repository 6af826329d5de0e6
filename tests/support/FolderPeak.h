#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <glib.h>

namespace testsupport {

// The bytes of the regular files in `folder` (not below it).
inline std::uintmax_t folderBytes(const std::filesystem::path& folder) {
  std::uintmax_t sum = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code sizeError;
    const auto size = entry.file_size(sizeError);
    if (!sizeError) sum += size;
  }
  return sum;
}

// The largest size `folder` had while the main loop ran: looked at every few milliseconds from
// construction to destruction.
class FolderPeak {
 public:
  explicit FolderPeak(std::filesystem::path folder) : folder_(std::move(folder)) {
    source_ = g_timeout_add(
        2,
        [](gpointer data) -> gboolean {
          static_cast<FolderPeak*>(data)->look();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~FolderPeak() { g_source_remove(source_); }
  FolderPeak(const FolderPeak&) = delete;
  FolderPeak& operator=(const FolderPeak&) = delete;

  std::uintmax_t peak() {
    look();
    return peak_;
  }

 private:
  void look() { peak_ = std::max(peak_, folderBytes(folder_)); }

  std::filesystem::path folder_;
  std::uintmax_t peak_ = 0;
  guint source_ = 0;
};

}  // namespace testsupport
