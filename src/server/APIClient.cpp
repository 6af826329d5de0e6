#include "server/APIClient.h"

#include "platform/http/Session.h"
#include "platform/http/Url.h"
#include "server/Transport.h"

namespace server {

namespace http = platform::http;

APIClient::APIClient(std::string base, std::optional<std::string> token, Options options)
    : token(std::move(token)),
      base_(std::move(base)),
      options_(options),
      session_(std::make_shared<http::Session>(userAgent())) {
  auto origin = http::originOf(base_);
  if (!origin) {
    baseRefusal_ = "invalid_address";
  } else if (origin->scheme != "https" && !http::isLoopbackHost(origin->host)) {
    baseRefusal_ = "insecure_server";
  }
}

APIClient::~APIClient() = default;

APIClient::Connection APIClient::connection() const {
  return Connection{session_, base_, baseRefusal_, token, options_.timeoutScale};
}

async::Task<APIClient::Raw> APIClient::requestRaw(std::string method, std::string path,
                                                  std::optional<Json> body, bool auth) {
  transport::Call call;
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
  return transport::perform(connection(), std::move(call));
}

namespace transport {
namespace {

async::Task<APIClient::Reply> fetchOn(APIClient::Connection c, std::string url, double timeout,
                                      std::size_t maxBody) {
  auto absolute = http::resolve(c.base, url);
  auto target = absolute ? http::originOf(*absolute) : std::nullopt;
  if (!target) throw APIError(0, "invalid_address");
  http::Request request;
  request.url = std::move(*absolute);
  request.maxBody = maxBody;
  request.idleTimeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(timeout * 1000 * c.timeoutScale));
  if (c.token && c.baseRefusal.empty() && target == http::originOf(c.base)) {
    request.headers.emplace_back("Authorization", "Bearer " + *c.token);
    request.followRedirects = false;
  }
  co_return co_await exchange(c.session, std::move(request));
}

}  // namespace
}  // namespace transport

async::Task<APIClient::Reply> APIClient::fetch(std::string url, double timeout,
                                               std::size_t maxBody) {
  return transport::fetchOn(connection(), std::move(url), timeout, maxBody);
}

}  // namespace server
