#pragma once
// A video a render needs from the server (a patch's old video, a transition's A and B), fetched
// into a file of the program's own, with the reason it could not be had.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "async/Clock.h"
#include "async/Task.h"

namespace server {
class APIClient;
}

namespace pagevideo {

// Downloads of a job (an older video to patch, the two videos of a transition) go to a work
// folder: never more than kDownloadCeiling bytes each, whatever the server claims, and never so
// much that fewer than kKeepFree bytes stay free there: room for the log, the configuration and
// the players' own downloads.
inline constexpr std::uint64_t kDownloadCeiling = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kKeepFree = std::uint64_t{2} << 30;

struct DownloadTrouble {
  enum class Kind { missing, tooLarge, noSpace };
  // What the job makes of it: a retry elsewhere may cure the last two.
  Kind kind = Kind::missing;
  // For the log: "dauert zu lange", "Status 404", or the client's own text.
  std::string why;
};

// Fetches `url` into `file`: at most `maxBytes`, never leaving fewer than `keepFree` bytes free,
// all within `limit`. Nothing when the file is whole; otherwise why not (the caller removes what
// may be left of `file` and says it in its own words).
async::Task<std::optional<DownloadTrouble>> downloadJobVideo(
    server::APIClient& api, std::string url, std::filesystem::path file, std::uint64_t maxBytes,
    async::Duration limit, std::uint64_t keepFree);

}  // namespace pagevideo
