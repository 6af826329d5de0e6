#pragma once

// The one HTTP exchange under every endpoint of APIClient. Internal to server/.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/Http.h"
#include "server/APIClient.h"

namespace server::transport {

struct Call {
  std::string method = "GET";
  std::string path;
  std::optional<Json> json;
  std::optional<std::filesystem::path> file;
  std::optional<std::string> data;
  double timeout = 60;  // idle and overall seconds, before the client's scale (see kSlowestRate)
  bool auth = true;     // needs the token and sends it
  std::uint64_t maxReply = APIClient::kMaxReply;  // a longer reply body fails as "offline"
  // A body that cannot be written as JSON: rethrown unchanged (request) or "offline" (send).
  bool serialisationIsOffline = true;
};

// Performs `call`: returns a 2xx reply or throws APIError (see APIClient). Cancellation of
// the awaiting task ends it with async::Cancelled.
async::Task<APIClient::Reply> perform(APIClient::Connection connection, Call call);

// Why the client refuses `url` as a server: "invalid_address" for no http(s) address,
// "insecure_server" for plain http off this machine; empty when it may be used.
std::string refusalOf(const std::string& url);

// Sends `request` on `session`: returns a 2xx reply or throws APIError ("offline" when no
// whole reply came, for a body saved to a file "too_large" past its limit and "no_space" when
// it would leave too little free space; else the status with the code from the body).
async::Task<APIClient::Reply> exchange(std::shared_ptr<platform::http::Session> session,
                                       platform::http::Request request);

}  // namespace server::transport
