// The server base, the web player base and the player page address.

#include "app/AppFixture.h"
#include "app/ServerAddresses.h"
#include "platform/BuildConfig.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using testsupport::AppFixture;
using testsupport::ScriptedReply;

TEST(ServerAddresses, TheWebPlayerBaseIsDerivedFromTheServerBase) {
  struct Case {
    const char* server;
    const char* expected;
  } cases[] = {
      {"https://www.quorvel.de/api", "https://play.quorvel.de"},
      {"https://quorvel.de", "https://play.quorvel.de"},
      {"https://quorvel.de/", "https://play.quorvel.de"},
      {"https://play.quorvel.de/api/v1", "https://play.quorvel.de"},
      {"https://Play.quorvel.de", "https://play.Play.quorvel.de"},  // compared as written
      {"https://staging.www.quorvel.de:8443/x?y=1", "https://play.staging.quorvel.de:8443?y=1"},
      {"http://127.0.0.1:8080/", "http://play.127.0.0.1:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::derivedPlayBase(c.server), c.expected) << c.server;
}

// The code is percent-encoded, so a slash in it cannot open a new path segment: "A/../B" stays
// below /screen/ as A%2F..%2FB. The mode "auto" adds no parameter, "video" adds video=1 and "live"
// adds video=0. A query already in the base stays in front, which gives ?k=1&video=0.
TEST(ServerAddresses, ThePlayerAddressCarriesTheCodeAsOneSegmentAndThePlaybackMode) {
  // One assignment serves all rows; the loop overwrites both fields that differ, so nothing
  // carries over from the row before.
  core::Assignment a;
  struct Case {
    const char* base;
    const char* code;
    const char* playback;
    const char* expected;
  } cases[] = {
      {"https://play.example.org", "ABC123", "auto", "https://play.example.org/screen/ABC123"},
      {"https://play.example.org", "ABC123", "video",
       "https://play.example.org/screen/ABC123?video=1"},
      {"https://play.example.org/", "ABC123", "live",
       "https://play.example.org/screen/ABC123?video=0"},
      {"https://play.example.org", "A/../B?x#y", "auto",
       "https://play.example.org/screen/A%2F..%2FB%3Fx%23y"},
      {"https://play.example.org/?k=1", "C1", "live",
       "https://play.example.org/screen/C1?k=1&video=0"},
  };
  for (const auto& c : cases) {
    a.deviceCode = c.code;
    a.playback = c.playback;
    EXPECT_EQ(app::playerAddress(c.base, a), c.expected) << c.code << " " << c.playback;
  }
}

class Addresses : public AppFixture {};

// Each row builds a new state from the stored defaults. A refused server address falls back to the
// one built in, and a refused or unusable player address to the one derived from the accepted
// server. Plain http passes for localhost and 127.0.0.1.
TEST_F(Addresses, TheServerBaseAndThePlayerBaseFollowTheDefaults) {
  // An empty optional means the key is not stored at all. The last field is the number of warnings
  // this row adds; "kein Ort" as player address adds none, while "kein Server" as server address
  // adds one.
  struct Case {
    std::optional<std::string> serverURL;
    std::optional<std::string> playURL;
    std::string server;
    std::string play;
    int warnings;
  } cases[] = {
      {std::nullopt, std::nullopt, platform::build::kServerURL,
       app::derivedPlayBase(platform::build::kServerURL), 0},
      {"https://www.example.org/api", std::nullopt, "https://www.example.org/api",
       "https://play.example.org", 0},
      {"https://www.example.org", "https://player.example.net/", "https://www.example.org",
       "https://player.example.net/", 0},
      {"https://www.example.org", "kein Ort", "https://www.example.org", "https://play.example.org",
       0},
      // Neither would send secrets in the clear: ignored with a warning.
      {"http://example.org", std::nullopt, platform::build::kServerURL,
       app::derivedPlayBase(platform::build::kServerURL), 1},
      {"https://www.example.org", "http://player.example.net", "https://www.example.org",
       "https://play.example.org", 1},
      {"http://localhost:9000", "http://127.0.0.1:9001", "http://localhost:9000",
       "http://127.0.0.1:9001", 0},
      // No web address at all: ignored with the same warning, never silently.
      {"file:///etc/passwd", std::nullopt, platform::build::kServerURL,
       app::derivedPlayBase(platform::build::kServerURL), 1},
      {"kein Server", std::nullopt, platform::build::kServerURL,
       app::derivedPlayBase(platform::build::kServerURL), 1},
  };
  for (const auto& c : cases) {
    if (c.serverURL) {
      defaults.set("serverURL", *c.serverURL);
    } else {
      // The defaults outlive the state, so a value set by an earlier row would otherwise still
      // apply here.
      defaults.remove("serverURL");
    }
    if (c.playURL) {
      defaults.set("playURL", *c.playURL);
    } else {
      defaults.remove("playURL");
    }
    // The log grows over all rows, so only the difference counts. It is taken before the state is
    // made, which also catches warnings written during construction.
    int before = logged("wird ignoriert");
    auto& s = make();
    EXPECT_EQ(s.serverBase(), c.server) << c.serverURL.value_or("-");
    EXPECT_EQ(s.playBase(), c.play) << c.playURL.value_or("-");
    EXPECT_EQ(logged("wird ignoriert") - before, c.warnings) << c.serverURL.value_or("-");
    // Ends this row's state before the next one is made; the reference s is not valid after this.
    state.reset();
  }

  // A settings file broken by stray bytes: its server address is lost, and the log says so.
  testsupport::writeFile(defaults.file(),
                         "[Vorgaben]\nserverURL=https://example.org\n\xff\xfe\x01 Rauschen\n");
  // The serverURL line is well formed and stands before the stray bytes, yet it is lost too: the
  // file is dropped as a whole.
  auto& s = make();
  EXPECT_EQ(s.serverBase(), platform::build::kServerURL);
  EXPECT_EQ(logged("„einstellungen.ini“ sind unlesbar und werden ignoriert"), 1);
}

TEST_F(Addresses, TheServersPlayerAddressIsTakenWhenItIsSafeAndNew) {
  server.account().playUrl = "https://play.example.net";
  // The account's address has to be set before this, as the start is what asks the server for it.
  auto& s = started();
  EXPECT_EQ(s.playBase(), "https://play.example.net");
  EXPECT_EQ(defaults.string("playURL"), "https://play.example.net");
  state.reset();

  // Not https: ignored with a warning; the stored one stays.
  server.account().playUrl = "http://play.example.net";
  // A second start on the same defaults: the address saved by the first one is what remains when
  // the server's new one is refused.
  auto& t = started();
  EXPECT_EQ(t.playBase(), "https://play.example.net");
  EXPECT_EQ(logged("Player-Adresse „http://play.example.net“ (Server) wird ignoriert"), 1);
}

TEST_F(Addresses, APlayerAddressLearntAfterAnUnreachableStartReachesThePlayers) {
  // A stored player address would take precedence over the derived one and hide the change this
  // test waits for.
  defaults.remove("playURL");
  auto d = testsupport::display("A", "Links", 0, 0);
  core::AppConfig config;
  config.assignments = {testsupport::assignmentFor(d, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  present = {d};
  // The server is not reachable yet: the address derived from it is all there is.
  server.script("GET", "/api/auth/config", ScriptedReply::json(503, {{"error", "unavailable"}}));
  auto& s = started();
  auto guessed = app::derivedPlayBase(server.base());
  EXPECT_EQ(s.playBase(), guessed);
  // The surface is looked up by device id, but the address carries the device code. The wait polls
  // this before a player exists, so a missing surface and an empty load list both count as not
  // loaded.
  auto loaded = [&](const std::string& base) {
    auto surface = world.surfaces.find("dev-1");
    return surface != world.surfaces.end() && !surface->second->loads.empty() &&
           surface->second->loads.back() == base + "/screen/EING4NG";
  };
  // The player must first have loaded the derived address; only then does the later load prove
  // that a running player was moved.
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return loaded(guessed); }, 5s));

  // Once it answers, its player address reaches the player.
  server.account().playUrl = "https://play.example.net";
  // The 503 was used up by the first request, so the repeat due after this interval gets the
  // server's own answer.
  clock.advance(AppState::kRemoteInterval);
  EXPECT_TRUE(testsupport::runLoopUntil([&] { return loaded("https://play.example.net"); }, 5s));
  EXPECT_EQ(s.playBase(), "https://play.example.net");
  EXPECT_EQ(defaults.string("playURL"), "https://play.example.net");
  // Asked until it answered, then no more.
  auto asked = server.requestsTo("GET", "/api/auth/config").size();
  // A further interval would trigger another request if the repeat were still active; settle()
  // gives it the chance to show up before counting.
  clock.advance(AppState::kRemoteInterval);
  settle();
  EXPECT_EQ(server.requestsTo("GET", "/api/auth/config").size(), asked);
}

}  // namespace
