/*
 * Checks the client's rules for sending and for errors against a fake server that records each
 * request. Most tests script a reply or change the client's state, run one call to its end, and
 * then compare the error or the last recorded request. An empty request list serves as proof that
 * a call was refused locally. Such refusals carry status 0, as does an unreachable server, except
 * for a missing token, which is reported as 401.
 */
#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "platform/http/Url.h"

using namespace servertest;
using server::APIClient;
using server::APIError;
using testsupport::ScriptedReply;

TEST_F(ServerTest, UserAgentOnEveryCallAndTheTokenOnlyWhereNeeded) {
  run(api.me());
  run(api.authConfig());
  run(api.ping());
  run(api.login("demo@quorvel.test", "demo"));
  run(api.registerScreen("landscape"));
  run(api.send(sendOptions("POST", "/api/prerender/next", server::Json{{"wait", 0}})));
  const auto& requests = fake.requests();
  ASSERT_EQ(requests.size(), 6u);
  // In the order of the calls above: me() and the raw send need the token, the four between them
  // do not.
  const bool wantsToken[] = {true, false, false, false, false, true};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("User-Agent"), APIClient::userAgent()) << requests[i].path;
    if (wantsToken[i]) {
      EXPECT_EQ(requests[i].header("Authorization"), "Bearer demo-token") << requests[i].path;
    } else {
      EXPECT_FALSE(requests[i].header("Authorization")) << requests[i].path;
    }
  }
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(APIClient::userAgent().rfind("QUORVELVistaro/", 0), 0u);
  EXPECT_NE(APIClient::userAgent().find(" (Linux; "), std::string::npos);
}

TEST_F(ServerTest, NothingIsSentWithoutANeededToken) {
  api.token.reset();
  // The list runs all five calls before the loop body starts. The raw send is among them, because
  // it asks for a token unless told otherwise.
  for (auto error : {errorOf(api.me()), errorOf(api.devices()), errorOf(api.sequence("dev-1")),
                     errorOf(api.send(sendOptions("GET", "/api/health"))),
                     errorOf(api.failJob("0123456789abcdef-01234567", "x"))}) {
    // This 401 comes from the client itself, as the empty request list at the end shows.
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error.code(), "missing_token");
    EXPECT_EQ(error.description(), "Ihre Sitzung ist abgelaufen. Melden Sie sich erneut an.");
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ServerTest, StatusAndBodyBecomeTheError) {
  struct Case {
    int status;
    const char* body;
    std::int64_t wantStatus;
    const char* wantCode;
  };
  // A text in "error" becomes the code, whatever else the body holds. Without one, 429 gives
  // "too_many_requests" and other refusals give "http_" plus the status, so {"error":42} with 400
  // ends as "http_400". A success status with a body that me() cannot use gives
  // "unexpected_response" and keeps its status.
  const Case cases[] = {
      {204, "", 204, "unexpected_response"},
      {200, "", 200, "unexpected_response"},
      {200, "{}", 200, "unexpected_response"},
      {200, "<html></html>", 200, "unexpected_response"},
      {200, R"({"tenant":{"id":"t"}})", 200, "unexpected_response"},
      {401, R"({"error":"invalid_token"})", 401, "invalid_token"},
      {401, "", 401, "http_401"},
      {429, R"({"error":"slow_down"})", 429, "slow_down"},
      {429, "", 429, "too_many_requests"},
      {400, R"({"error":42})", 400, "http_400"},
      {429, R"({"error":42})", 429, "too_many_requests"},
      {404, R"({"error":"device_not_found","id":7})", 404, "device_not_found"},
      {500, "<html><body>Interner Fehler</body></html>", 500, "http_500"},
      {302, "", 302, "http_302"},
  };
  for (const auto& c : cases) {
    auto reply = ScriptedReply::json(c.status, nullptr);
    // Replaces the body after the reply is built, so that empty and non-JSON texts can be sent
    // too.
    reply.body = c.body;
    if (c.status == 302) reply.contentType.clear();
    fake.script("GET", "/api/auth/me", reply);
    auto e = errorOf(api.me());
    EXPECT_EQ(e.status(), c.wantStatus) << c.status << " " << c.body;
    EXPECT_EQ(e.code(), c.wantCode) << c.status << " " << c.body;
  }
  // The raw send hands back what a request would refuse.
  fake.script("GET", "/api/x", ScriptedReply::empty(204));
  auto reply = run(api.send(sendOptions("GET", "/api/x")));
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, "");
  fake.script("POST", "/api/x", ScriptedReply::json(429, nullptr));
  EXPECT_EQ(errorOf(api.send(sendOptions("POST", "/api/x"))).code(), "too_many_requests");
}

TEST(APIClientBase, OwnPathOfTheBaseIsDroppedAndPlainHttpOnlyOnLoopback) {
  testsupport::FakeServer fake;
  // Only the origin of the base counts: its path and query must not show up in the recorded
  // request.
  APIClient withPath(fake.base() + "/app/konto/?x=1", std::nullopt);
  EXPECT_GE(run(withPath.ping()), 0);
  EXPECT_EQ(fake.requests().back().path, "/api/health");
  EXPECT_EQ(fake.requests().back().query, "");

  auto port = std::to_string(platform::http::originOf(fake.base())->port);
  APIClient localhost("http://localhost:" + port, std::nullopt);
  EXPECT_GE(run(localhost.ping()), 0);

  fake.clearRequests();
  // "127.example.com" begins like a loopback address but is a host name, so plain http is refused
  // for it.
  const std::pair<const char*, const char*> refused[] = {
      {"http://quorvel.example", "insecure_server"},
      {"http://192.168.1.20:8080", "insecure_server"},
      {"http://127.example.com", "insecure_server"},
      {"ftp://q.de", "invalid_address"},
      {"quorvel.de", "invalid_address"},
      {"", "invalid_address"},
  };
  for (const auto& [base, code] : refused) {
    // A token is given so that the call cannot end early with "missing_token" and hide the code
    // under test.
    APIClient client(base, "geheim");
    auto e = errorOf(client.me());
    EXPECT_EQ(e.code(), code) << base;
    EXPECT_EQ(e.status(), 0);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ServerTest, IdsAreOneSegmentAndPathsStayOnTheBase) {
  // The space, slash, question mark and hash must be escaped on the way out. Otherwise the server
  // would see further segments or a query, and not one ID.
  EXPECT_EQ(errorOf(api.takeover("a b/c?q=1#f")).code(), "device_not_found");
  EXPECT_EQ(fake.requests().back().path, "/api/devices/a b/c?q=1#f/takeover");
  EXPECT_EQ(fake.requests().back().query, "");
  // An ID that is a dot segment would climb to "/api/takeover": refused before sending.
  fake.clearRequests();
  for (const char* id : {"..", "."}) EXPECT_EQ(errorOf(api.takeover(id)).code(), "invalid_address");
  EXPECT_TRUE(fake.requests().empty());
  // Dots inside a longer ID are harmless; only an ID that is wholly "." or ".." is a dot segment.
  EXPECT_EQ(errorOf(api.rename("v1.2", "Lager")).code(), "device_not_found");
  EXPECT_EQ(fake.requests().back().path, "/api/devices/v1.2");

  // An unescaped "&" would add a second "kind" to the query, so the value must arrive whole as the
  // ID.
  EXPECT_EQ(errorOf(api.sequence("x&kind=wall")).status(), 404);
  EXPECT_EQ(fake.requests().back().queryItem("id"), "x&kind=wall");
  EXPECT_EQ(fake.requests().back().queryItem("kind"), "device");

  fake.clearRequests();
  // A path has to begin with exactly one slash: two would make the next part a host name, and none
  // would leave it relative.
  for (const char* path : {"//evil.example/api/health", "api/health", ""}) {
    auto e = errorOf(api.send(sendOptions("GET", path)));
    EXPECT_EQ(e.code(), "invalid_address") << path;
    EXPECT_EQ(e.status(), 0);
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Both servers run at once and differ in origin, so the same client can be seen sending the token
// to one and leaving it out for the other. An address that is just a path is resolved against the
// base.
TEST_F(ServerTest, FetchSendsTheTokenOnlyToTheBaseOrigin) {
  testsupport::FakeServer other;
  fake.addFile("/media/a.jpg", "JPEG", "image/jpeg");
  other.addFile("/media/b.jpg", "JPEG2", "image/jpeg");
  EXPECT_EQ(run(api.fetch(fake.base() + "/media/a.jpg")).body, "JPEG");
  EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer demo-token");
  EXPECT_EQ(run(api.fetch(other.base() + "/media/b.jpg")).body, "JPEG2");
  EXPECT_FALSE(other.requests().back().header("Authorization"));
  EXPECT_EQ(run(api.fetch("/media/a.jpg")).body, "JPEG");
  EXPECT_EQ(errorOf(api.fetch("/media/fehlt.jpg")).status(), 404);
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    EXPECT_EQ(errorOf(api.fetch(url)).code(), "invalid_address") << url;
  }
}

TEST_F(ServerTest, IdleTimeOutNotTotalTimeOut) {
  // A large reply coming steadily over 1.2 s (80 KiB/s, above the slowest rate) passes an
  // idle time-out of 0.5 s ...
  auto slow = ScriptedReply::json(200, {{"ok", true}, {"padding", std::string(96 * 1024, 'x')}});
  slow.pieces = 6;
  // Each gap of 0.2 s stays below the limit of 0.5 s, although the whole reply takes more than
  // twice that limit.
  slow.interval = std::chrono::milliseconds(200);
  fake.script("GET", "/api/slow", slow);
  EXPECT_EQ(run(api.send(sendOptions("GET", "/api/slow", std::nullopt, 0.5))).status, 200);

  // ... while a reply that stops, or never starts, fails as offline.
  auto stalled = slow;
  stalled.stall = true;
  fake.script("GET", "/api/slow", stalled);
  auto late = ScriptedReply::json(200, {{"ok", true}});
  // Three times the limit passes before the first byte.
  late.delay = std::chrono::milliseconds(1500);
  fake.script("GET", "/api/slow", late);
  for (int i = 0; i < 2; ++i) {
    auto e = errorOf(api.send(sendOptions("GET", "/api/slow", std::nullopt, 0.5)));
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.code(), "offline");
    EXPECT_EQ(e.description(),
              "QUORVEL ist derzeit nicht erreichbar. Prüfen Sie Ihre Internetverbindung.");
  }

  // The scale shortens every fixed time-out: 60 s become 0.3 s here.
  APIClient quick(fake.base(), fake.account().token, server::APIClientOptions{0.005});
  // The reply comes after 1.5 s, which the unscaled 60 s would allow, so "offline" shows that the
  // scale took effect.
  fake.script("GET", "/api/auth/me", late);
  EXPECT_EQ(errorOf(quick.me()).code(), "offline");
}

TEST(APIClientOffline, NoServerIsOffline) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
  // without a fake server.
  APIClient api("http://127.0.0.1:1", "t");
  auto e = errorOf(api.ping());
  EXPECT_EQ(e.status(), 0);
  EXPECT_EQ(e.code(), "offline");
}
