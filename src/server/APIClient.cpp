#include "server/APIClient.h"

#include "platform/http/Session.h"
#include "platform/http/Url.h"
#include "server/Transport.h"

namespace server {

namespace http = platform::http;

APIClient::APIClient(std::string base, std::optional<std::string> token, Options options)
    : token(std::move(token)),
      base_(std::move(base)),
      baseRefusal_(transport::refusalOf(base_)),
      options_(options),
      session_(std::make_shared<http::Session>(userAgent())) {}

APIClient::~APIClient() = default;

APIClient::Connection APIClient::connection() const {
  return Connection{session_, base_, baseRefusal_, token, options_.timeoutScale};
}

async::Task<APIClient::Raw> APIClient::requestRaw(std::string method, std::string path,
                                                  std::optional<Json> body, bool auth,
                                                  std::uint64_t maxReply) {
  transport::Call call;
  call.maxReply = maxReply;
  call.method = std::move(method);
  call.path = std::move(path);
  call.json = std::move(body);
  call.auth = auth;
  call.serialisationIsOffline = false;
  auto reply = co_await transport::perform(connection(), std::move(call));
  co_return Raw{std::move(reply.body), reply.status};
}

async::Task<APIClient::Reply> APIClient::send(SendOptions options) {
  transport::Call call;
  call.method = std::move(options.method);
  call.path = std::move(options.path);
  call.json = std::move(options.json);
  call.file = std::move(options.file);
  call.data = std::move(options.data);
  call.timeout = options.timeout.value_or(60);
  call.maxReply = options.maxReply;
  return transport::perform(connection(), std::move(call));
}

namespace transport {
namespace {

// A fetch of `url`, into memory or (with `file`) into a file; nothing is sent when the base
// is refused.
async::Task<APIClient::Reply> fetchOn(APIClient::Connection c, std::string url, double timeout,
                                      std::optional<std::filesystem::path> file,
                                      std::uint64_t maxBytes, std::uint64_t keepFree) {
  if (!c.baseRefusal.empty()) throw APIError::refusal(c.baseRefusal);
  auto absolute = http::resolve(c.base, url);
  auto target = absolute ? http::originOf(*absolute) : std::nullopt;
  if (!target) throw APIError::refusal("invalid_address");
  http::Request request;
  request.url = std::move(*absolute);
  request.idleTimeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(timeout * 1000 * c.timeoutScale));
  // Photos and videos: as long as their bytes need at the slowest rate, at least twice the
  // idle time-out; a body that trickles ends there.
  request.slowestRate = APIClient::kSlowestRate;
  request.overallFloor = 2 * request.idleTimeout;
  request.maxBody = APIClient::kMaxReply;
  if (file) {
    request.saveTo = std::move(file);
    request.maxSaved = maxBytes;
    request.keepFree = keepFree;
  } else {
    request.maxBody = maxBytes;
  }
  auto origin = http::originOf(c.base);
  if (c.token && target == origin) {
    // The token stays on the base's origin, and so do the redirects that carry it.
    request.headers.emplace_back("Authorization", "Bearer " + *c.token);
    request.redirectAllowed = [origin](const std::string& to) {
      return http::originOf(to) == origin;
    };
  } else {
    // Without the token a redirect may lead to any address the client would take as a server.
    request.redirectAllowed = [](const std::string& to) { return refusalOf(to).empty(); };
  }
  co_return co_await exchange(c.session, std::move(request));
}

}  // namespace
}  // namespace transport

async::Task<APIClient::Reply> APIClient::fetch(std::string url, double timeout) {
  return transport::fetchOn(connection(), std::move(url), timeout, std::nullopt, kMaxReply, 0);
}

async::Task<APIClient::Reply> APIClient::fetchToFile(std::string url, std::filesystem::path file,
                                                     std::uint64_t maxBytes, double timeout,
                                                     std::uint64_t keepFree) {
  return transport::fetchOn(connection(), std::move(url), timeout, std::move(file), maxBytes,
                            keepFree);
}

}  // namespace server
