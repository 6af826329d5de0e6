// Account and sign-in endpoints.

#include "async/Clock.h"
#include "server/APIClient.h"
#include "server/Transport.h"

namespace server {

namespace {
// The health reply itself is dropped and only its arrival counts. A failed request throws out of
// the co_await, so no duration is returned for it. The cast cuts fractions: 1.9 ms counts as 1.
async::Task<std::int64_t> timed(async::Task<Health> health) {
  auto start = async::clock().now();
  co_await std::move(health);
  auto elapsed = async::clock().now() - start;
  co_return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}
}  // namespace

async::Task<AuthResponse> APIClient::login(std::string email, std::string password) {
  return request<AuthResponse>("POST", "/api/auth/login",
                               Json{{"email", std::move(email)}, {"password", std::move(password)}},
                               false, kMaxRecordReply);
}

async::Task<TenantResponse> APIClient::me() {
  return request<TenantResponse>("GET", "/api/auth/me", std::nullopt, true, kMaxRecordReply);
}

async::Task<TenantResponse> APIClient::me(std::string token) {
  // The token is replaced in this local copy only, so a token can be tried out without changing
  // the one that connection() hands to other calls.
  auto c = connection();
  c.token = std::move(token);
  transport::Call call;
  call.path = "/api/auth/me";
  call.maxReply = kMaxRecordReply;
  call.serialisationIsOffline = false;
  auto reply = co_await transport::perform(std::move(c), std::move(call));
  // This call goes to the transport directly instead of through request, so the reply has to be
  // decoded here; the status travels along with the body.
  co_return decodeReply<TenantResponse>(Raw{std::move(reply.body), reply.status});
}

async::Task<AuthConfig> APIClient::authConfig() {
  return request<AuthConfig>("GET", "/api/auth/config", std::nullopt, false, kMaxRecordReply);
}

async::Task<std::int64_t> APIClient::ping() {
  return timed(request<Health>("GET", "/api/health", std::nullopt, false, kMaxRecordReply));
}

}  // namespace server
