#include "pagevideo/render/JobDownload.h"

#include "async/Timeout.h"
#include "server/APIClient.h"
#include "server/APIError.h"

namespace pagevideo {

async::Task<std::optional<DownloadTrouble>> downloadJobVideo(
    server::APIClient& api, std::string url, std::filesystem::path file, std::uint64_t maxBytes,
    async::Duration limit, std::uint64_t keepFree) {
  DownloadTrouble trouble;
  try {
    auto fetching = api.fetchToFile(std::move(url), std::move(file), maxBytes, 60, keepFree);
    const auto reply = co_await async::timeout(limit, std::move(fetching));
    if (!reply) {
      trouble.why = "dauert zu lange";
    } else if (reply->status != 200) {
      trouble.why = "Status " + std::to_string(reply->status);
    } else {
      co_return std::nullopt;
    }
  } catch (const server::APIError& e) {
    // Another status, stalled, or not reachable are all the same to a job; too large or no room
    // are told apart.
    trouble.why = e.what();
    if (e.code() == "too_large") trouble.kind = DownloadTrouble::Kind::tooLarge;
    if (e.code() == "no_space") trouble.kind = DownloadTrouble::Kind::noSpace;
  }
  co_return trouble;
}

}  // namespace vistaro::pagevideo
