#include "server/Transport.h"

#include "platform/http/Session.h"
#include "platform/http/Url.h"

namespace server::transport {

namespace http = platform::http;

async::Task<APIClient::Reply> perform(APIClient::Connection c, Call call) {
  if (!c.baseRefusal.empty()) throw APIError::refusal(c.baseRefusal);
  // Every path begins with "/": only scheme, host and port of the base count. A path that
  // would leave the base's origin ("//elsewhere/...") or that resolution would change (an ID
  // ".." climbing out of its place) is refused.
  auto url = http::resolve(c.base, call.path);
  if (call.path.empty() || call.path.front() != '/' || !url ||
      http::originOf(*url) != http::originOf(c.base) || http::hasDotSegment(call.path)) {
    throw APIError::refusal("invalid_address");
  }

  http::Request request;
  request.method = call.method;
  request.url = *url;
  request.maxBody = call.maxReply;
  // A redirect is followed only while it stays on the base's origin, so neither the token nor
  // a reply from elsewhere crosses over; any other comes back as "http_3xx".
  request.redirectAllowed = [origin = http::originOf(c.base)](const std::string& target) {
    return http::originOf(target) == origin;
  };
  const auto timeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(call.timeout * 1000 * c.timeoutScale));
  request.idleTimeout = timeout;
  // The whole call may take its time-out, or as long as its bytes (an upload, a long list)
  // need at the slowest rate: a reply that trickles ends, one that comes steadily goes on.
  request.slowestRate = APIClient::kSlowestRate;
  request.overallFloor = timeout;
  if (call.file) {
    request.file = call.file;
    request.contentType = "video/mp4";
  } else if (call.data) {
    request.body = std::move(*call.data);
    request.contentType = "video/mp4";
  } else if (call.json) {
    try {
      request.body = call.json->dump();
    } catch (const nlohmann::json::exception&) {
      if (!call.serialisationIsOffline) throw;
      throw APIError(0, "offline");
    }
    request.contentType = "application/json";
  }
  if (call.auth) {
    if (!c.token) throw APIError(401, "missing_token");
    request.headers.emplace_back("Authorization", "Bearer " + *c.token);
  }

  co_return co_await exchange(c.session, std::move(request));
}

std::string refusalOf(const std::string& url) {
  auto origin = http::originOf(url);
  if (!origin) return "invalid_address";
  if (origin->scheme != "https" && !http::isLoopbackHost(origin->host)) return "insecure_server";
  return "";
}

async::Task<APIClient::Reply> exchange(std::shared_ptr<http::Session> session,
                                       http::Request request) {
  const bool saving = request.saveTo.has_value();
  http::Response response;
  try {
    response = co_await session->send(std::move(request));
  } catch (const http::TransportError& e) {
    // A body saved to a file says why it stopped: larger than the caller allows, or no room.
    if (e.kind() == http::TransportError::Kind::noSpace) throw APIError(0, "no_space");
    if (saving && e.kind() == http::TransportError::Kind::tooLarge) {
      throw APIError(0, "too_large");
    }
    throw APIError(0, "offline");
  }
  if (response.status < 200 || response.status > 299) {
    throw APIError(response.status, APIError::codeFromBody(response.status, response.body));
  }
  co_return APIClient::Reply{std::move(response.body), response.status};
}

}  // namespace server::transport
