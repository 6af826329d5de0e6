/*
 * Goes through the client's endpoints against the fake server, checking both the decoded result
 * and the request that was recorded for it. State carries over within a test: a registered screen
 * is claimed, listed and deleted, and changes to the fake account show in the next call. Scripted
 * replies stand in for the server's own where a test needs an odd body. The last test leaves the
 * client out and talks to the fake server through a plain session.
 */
#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "platform/http/Session.h"

using namespace servertest;
using server::APIClient;
using server::Json;
using testsupport::ScriptedReply;

TEST_F(ServerTest, SignInAndAccount) {
  auto signedIn = run(api.login("demo@quorvel.test", "demo"));
  EXPECT_EQ(signedIn.token, "demo-token");
  EXPECT_EQ(signedIn.tenant.email, "demo@quorvel.test");
  EXPECT_EQ(signedIn.tenant.name, "Schaufenster Müller");
  EXPECT_EQ(fake.requests().back().json(),
            (Json{{"email", "demo@quorvel.test"}, {"password", "demo"}}));
  EXPECT_EQ(fake.requests().back().header("Content-Type"), "application/json");

  auto wrong = errorOf(api.login("demo@quorvel.test", "falsch"));
  EXPECT_EQ(wrong.status(), 401);
  EXPECT_EQ(wrong.code(), "invalid_credentials");
  EXPECT_EQ(wrong.description(), "E-Mail-Adresse oder Passwort ist nicht korrekt.");

  EXPECT_EQ(run(api.me()).tenant.id, "t-1");
  // The stale token stays set for the rest of the test. The calls that follow still work because
  // they do not need one.
  api.token = "abgelaufen";
  EXPECT_EQ(errorOf(api.me()).code(), "invalid_token");

  EXPECT_FALSE(run(api.authConfig()).play_url);
  fake.account().playUrl = "https://play.quorvel.test";
  EXPECT_EQ(run(api.authConfig()).play_url, "https://play.quorvel.test");

  // The value of "ok" does not matter to ping(), only that it is there: false still gives a time,
  // while the empty object further down is an error that keeps status 200.
  fake.script("GET", "/api/health", ScriptedReply::json(200, {{"ok", false}}));
  EXPECT_GE(run(api.ping()), 0);
  fake.script("GET", "/api/health", ScriptedReply::json(200, Json::object()));
  auto noOk = errorOf(api.ping());
  EXPECT_EQ(noOk.status(), 200);
  EXPECT_EQ(noOk.code(), "unexpected_response");
}

TEST_F(ServerTest, CreateTakeOverRenameAndDeleteScreens) {
  api.token = fake.account().token;
  auto registered = run(api.registerScreen("portrait"));
  EXPECT_FALSE(registered.device_key.empty());
  EXPECT_EQ(fake.requests().back().json(), (Json{{"orientation", "portrait"}}));

  // The code from the registration is what links the new screen to the account. It works once: the
  // second claim with it is refused.
  auto screen = run(api.claim(registered.device_code, "Kasse"));
  EXPECT_EQ(screen.device_code, registered.device_code);
  EXPECT_EQ(screen.name, "Kasse");
  EXPECT_EQ(fake.requests().back().json(),
            (Json{{"device_code", registered.device_code}, {"name", "Kasse"}}));
  auto again = errorOf(api.claim(registered.device_code, "Kasse"));
  EXPECT_EQ(again.code(), "device_already_claimed");
  EXPECT_EQ(again.description(), "Dieser QUORVEL-Bildschirm ist bereits einem Konto zugeordnet.");
  EXPECT_EQ(errorOf(api.claim("UNBEKANNT", "x")).code(), "device_not_found");

  auto taken = run(api.takeover("dev-1"));
  EXPECT_EQ(taken.device.id, "dev-1");
  EXPECT_FALSE(taken.device.player_id);
  // A call without parameters still sends an empty JSON object, along with the matching content
  // type.
  EXPECT_EQ(fake.requests().back().body, "{}");
  EXPECT_EQ(fake.requests().back().header("Content-Type"), "application/json");

  EXPECT_EQ(run(api.setOrientation("dev-1", "portrait")).device.orientation, "portrait");
  EXPECT_EQ(fake.requests().back().method, "PATCH");
  EXPECT_EQ(run(api.rename("dev-1", "Schaufenster")).device.name, "Schaufenster");
  EXPECT_EQ(fake.requests().back().json(), (Json{{"name", "Schaufenster"}}));

  auto list = run(api.devices()).devices;
  // The account's own "dev-1" and the screen claimed above; after the delete, one remains.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].prerender->tier, 1080);
  EXPECT_EQ(run(api.pages()).pages.size(), 3u);

  EXPECT_EQ(run(api.deleteDevice(screen.id)).ok, true);
  EXPECT_EQ(fake.requests().back().method, "DELETE");
  EXPECT_EQ(run(api.devices()).devices.size(), 1u);
  fake.script("DELETE", "/api/devices/dev-1", ScriptedReply::json(200, Json::object()));
  // A missing "ok" reads as not done and is not an error, unlike in ping().
  EXPECT_FALSE(run(api.deleteDevice("dev-1")).ok);
  // An empty 204 is not a JSON object: the delete does not count as done.
  fake.script("DELETE", "/api/devices/dev-1", ScriptedReply::empty(204));
  EXPECT_EQ(errorOf(api.deleteDevice("dev-1")).code(), "unexpected_response");

  // The entry has only an ID and a code. One incomplete screen makes the whole list fail; it is
  // not skipped.
  fake.script("GET", "/api/devices",
              ScriptedReply::json(
                  200, {{"devices", Json::array({Json{{"id", "a"}, {"device_code", "A"}}})}}));
  EXPECT_EQ(errorOf(api.devices()).code(), "unexpected_response");
}

TEST_F(ServerTest, PageSequence) {
  auto sequence = run(api.sequence("dev-1"));
  EXPECT_EQ(fake.requests().back().query, "kind=device&id=dev-1");
  EXPECT_EQ(sequence.kind, "device");
  EXPECT_EQ(sequence.name, "Eingang");
  ASSERT_EQ(sequence.pages.size(), 2u);
  EXPECT_EQ(sequence.pages[0].name, "Begrüßung");

  auto gone = errorOf(api.sequence("weg"));
  EXPECT_EQ(gone.status(), 404);
  EXPECT_EQ(gone.description(), "Dieser QUORVEL-Bildschirm ist nicht mehr verfügbar.");
  // Without an error text in the body the code falls back to the status, so this 404 differs from
  // the one above, which has a message of its own.
  fake.script("GET", "/api/wall/sequence", ScriptedReply::empty(404));
  EXPECT_EQ(errorOf(api.sequence("dev-1")).code(), "http_404");
  fake.script("GET", "/api/wall/sequence", ScriptedReply::empty(200));
  auto empty = errorOf(api.sequence("dev-1"));
  EXPECT_EQ(empty.status(), 200);
  EXPECT_EQ(empty.code(), "unexpected_response");
}

// The fake server's screen poll and clock, which native playback speaks with its own session.
TEST(FakeServerScreen, PollAndClock) {
  testsupport::FakeServer fake;
  // Sets the revision to "7", which the polls below either leave out or send back.
  fake.account().screens["EING4NG"] = {{"rev", "7"}, {"pages", Json::array({{{"id", "p-1"}}})}};
  platform::http::Session session(APIClient::userAgent());
  auto get = [&](const std::string& path, const std::string& key) {
    platform::http::Request r;
    r.url = fake.base() + path;
    // An empty key means no header at all, as for the clock.
    if (!key.empty()) r.headers = {{"X-Device-Key", key}};
    auto reply = run(session.send(r));
    // With false as the last argument a body that is not JSON gives a discarded value and no
    // exception, so the status can still be checked.
    return std::pair{reply.status, Json::parse(reply.body, nullptr, false)};
  };
  auto [status, body] = get("/api/screen/EING4NG?pv=1&pvw=1&pvh=1080", "device-key-eingang");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["rev"], "7");
  // The poll names the revision it already has. As it equals the current "7", the answer says so.
  EXPECT_EQ(get("/api/screen/EING4NG?pv=1&rev=7", "device-key-eingang").second["status"],
            "unchanged");
  // A wrong key for a known screen gives 401, an unknown screen 404.
  EXPECT_EQ(get("/api/screen/EING4NG?pv=1", "falsch").first, 401);
  EXPECT_EQ(get("/api/screen/NIEMAND?pv=1", "x").first, 404);
  auto clock = get("/api/time?_=1", "").second;
  EXPECT_TRUE(clock["epochMs"].is_number());
}
