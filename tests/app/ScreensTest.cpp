// The account's screens bound to this machine's displays: create, take over, move, rename,
// delete, and the lists the displays page reads.

#include "app/AppFixture.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using testsupport::AppFixture;
using testsupport::assignmentFor;
using testsupport::display;
using testsupport::Json;
using testsupport::ScriptedReply;

// Stores the account token and offers two displays before each test, so signedIn() finds a session
// to resume. Tests that need saved assignments write them with saveConfig() before signedIn(),
// since the state is started there.
class Screens : public AppFixture {
 protected:
  void SetUp() override {
    storeSecret(core::Keychain::kToken, server.account().token);
    present = {left, right};
  }
  // Being signed in is checked as soon as started() returns, but the account's devices arrive
  // later, so the loop runs until they are loaded. The final check turns a wait that ran out into
  // a failure.
  AppState& signedIn() {
    auto& s = started();
    EXPECT_EQ(s.session().auth.get(), AppState::Auth::signedIn);
    testsupport::runLoopUntil([&] { return s.session().remoteLoaded.get(); });
    EXPECT_TRUE(s.session().remoteLoaded.get());
    return s;
  }
  // Player windows open as the manual clock moves, so each round lets pending work settle and then
  // advances one open interval. Ten rounds bound the wait; a count still wrong after them fails
  // the test instead of hanging it.
  void openPlayers(std::size_t count) {
    for (int i = 0; i < 10 && state->players().windows().size() != count; ++i) {
      settle(20ms);
      clock.advance(playback::PlayerManager::kOpenInterval);
    }
    EXPECT_EQ(state->players().windows().size(), count);
  }
  // The code given here is the one tests pass to server::APIError to build the notice they expect,
  // so status and code must match in both places.
  static ScriptedReply error(int status, const std::string& code) {
    return ScriptedReply::json(status, {{"error", code}});
  }

  core::DisplayInfo left = display("A", "Links", 0, 0);
  // Starts where a 1920 wide left display ends and is taller than wide (1080 by 1920), which is
  // why requests for it must carry the portrait orientation.
  core::DisplayInfo right = display("B", "Rechts", 1920, 0, 1080, 1920);  // portrait
};

TEST_F(Screens, CreatingAScreenRegistersClaimsAndPlaysIt) {
  auto& s = signedIn();
  // An assignment already on the display is replaced.
  s.config.set([&] {
    // Works on a copy and sets the whole value, so the old assignment enters the config in a
    // single change.
    auto c = s.config.get();
    c.assignments = {assignmentFor(right, "dev-alt", "ALT", "Alt")};
    return c;
  }());
  run(s.screens().createScreen(right, " \tSchaufenster\t "));
  EXPECT_FALSE(s.screens().busy.get());
  ASSERT_EQ(s.config->assignments.size(), 1u);
  const auto& a = s.config->assignments.front();
  EXPECT_EQ(a.name, "Schaufenster");
  EXPECT_EQ(a.displayKey, "B");
  EXPECT_EQ(a.playback, "auto");
  EXPECT_EQ(server.requestsTo("POST", "/api/screen/register").at(0).json()["orientation"],
            "portrait");
  // The key must be filed under the new device code and equal the one the server holds for that
  // code.
  EXPECT_EQ(secret(core::Keychain::deviceKey(a.deviceCode)),
            server.account().deviceKeys[a.deviceCode]);
  EXPECT_EQ(logged("QUORVEL-Bildschirm „Schaufenster“ (" + a.deviceCode +
                   ") für Display „Rechts“ erstellt"),
            1);
  EXPECT_TRUE(s.session().remoteDevice(a));
  // Loads the file afresh: the new assignment has to be on disk, not just in memory.
  EXPECT_EQ(core::ConfigStore(folder.path(), log).load(), s.config.get());
  openPlayers(1);
  EXPECT_EQ(s.players().window(a.deviceID)->displayKey(), "B");
}

TEST_F(Screens, CreateFailuresLeaveNothingBehindAndAreReported) {
  // The cases share one state and follow the order of a creation: register, save the key, claim. A
  // scripted reply serves one request, so "Zwei" registers normally after the refusal of "Eins".
  auto& s = signedIn();
  // Registration refused.
  server.script("POST", "/api/screen/register", error(500, "boom"));
  run(s.screens().createScreen(left, "Eins"));
  EXPECT_EQ(s.notice.get(), server::APIError(500, "boom").description());
  EXPECT_FALSE(s.screens().busy.get());

  // The claim fails after the registration: the key saved for it is removed again.
  server.script("POST", "/api/devices/claim", error(409, "device_already_claimed"));
  run(s.screens().createScreen(left, "Zwei"));
  EXPECT_EQ(s.notice.get(), server::APIError(409, "device_already_claimed").description());
  EXPECT_EQ(logged(server::APIError(409, "device_already_claimed").description()), 1);
  // The account token stays in the keyring, so the check looks for the key prefix rather than for
  // an empty store.
  for (const auto& [item, value] : secrets->items()) {
    EXPECT_EQ(item.rfind("device_key.", 0), std::string::npos) << item;
  }
  EXPECT_TRUE(s.config->assignments.empty());

  // The keyring refuses the device key: an error, not a new screen without its key.
  secrets->failWith(1);
  run(s.screens().createScreen(left, "Drei"));
  secrets->failWith(std::nullopt);
  EXPECT_TRUE(s.config->assignments.empty());
  // The one claim counted is that of "Zwei": "Drei" stopped at the keyring before claiming
  // anything.
  EXPECT_TRUE(server.requestsTo("POST", "/api/devices/claim").size() == 1u);
  EXPECT_NE(s.notice.get()->find("Geräteschlüssel"), std::string::npos);
  EXPECT_FALSE(s.screens().busy.get());

  // A rejected token also expires the session.
  server.script("POST", "/api/screen/register", error(401, "invalid_token"));
  run(s.screens().createScreen(left, "Vier"));
  EXPECT_EQ(s.session().auth.get(), AppState::Auth::expired);
}

// A second creation while one runs (Return in the name field) registers nothing: one display
// never gets two account screens, the first left without its assignment.
TEST_F(Screens, ACreationWhileBusyDoesNothing) {
  auto& s = signedIn();
  // own() starts the creation without waiting for it, so the second call meets a busy state.
  s.own(s.screens().createScreen(left, "Eins"));
  EXPECT_TRUE(s.screens().busy.get());
  run(s.screens().createScreen(left, "Zwei"));
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return !s.screens().busy.get(); }));
  EXPECT_EQ(server.requestsTo("POST", "/api/screen/register").size(), 1u);
  ASSERT_EQ(s.config->assignments.size(), 1u);
  // The name shows that the first creation was the one that went through.
  EXPECT_EQ(s.config->assignments[0].name, "Eins");
}

TEST_F(Screens, TakingOverAScreen) {
  // Giving dev-1 a foreign player leaves dev-2 as the sole candidate. The list does not limit
  // takeOver(), which still accepts dev-1 below.
  server.account().devices[0]["player_id"] = "anderer-player";
  server.account().devices.push_back(
      {{"id", "dev-2"}, {"device_code", "FREI"}, {"online", true}, {"page_ids", Json::array()}});
  auto& s = signedIn();
  EXPECT_EQ(s.screens().takeoverCandidates().size(), 1u);  // the one without a player
  run(s.screens().takeOver("dev-1", right));
  EXPECT_FALSE(s.screens().busy.get());
  ASSERT_EQ(s.config->assignments.size(), 1u);
  EXPECT_EQ(s.config->assignments[0].name, "Eingang");
  EXPECT_EQ(secret(core::Keychain::deviceKey("EING4NG")), server.account().deviceKeys["EING4NG"]);
  EXPECT_EQ(logged("QUORVEL-Bildschirm „Eingang“ (EING4NG) übernommen für Display „Rechts“"), 1);
  EXPECT_TRUE(s.session().sequences->contains("dev-1"));
  // The orientation is sent on its own after the takeover has returned, so the loop must run until
  // the request arrives.
  ASSERT_TRUE(testsupport::runLoopUntil(
      [&] { return !server.requestsTo("PATCH", "/api/devices/dev-1").empty(); }));
  EXPECT_EQ(server.requestsTo("PATCH", "/api/devices/dev-1").at(0).json()["orientation"],
            "portrait");

  // The display has an assignment, or the screen is assigned here: nothing is sent.
  server.clearRequests();
  // dev-2 fails because the right display is taken; dev-1 fails although the left one is free,
  // because it is already assigned. Without clearing the requests first, the earlier takeover of
  // dev-1 would be counted.
  run(s.screens().takeOver("dev-2", right));
  run(s.screens().takeOver("dev-1", left));
  EXPECT_TRUE(server.requestsTo("POST", "/api/devices/dev-2/takeover").empty());
  EXPECT_TRUE(server.requestsTo("POST", "/api/devices/dev-1/takeover").empty());

  // The keyring refuses the device key: an error, no assignment.
  secrets->failWith(1);
  // dev-2 is unassigned and the left display is free, so neither refusal above applies and the
  // keyring alone stops it.
  run(s.screens().takeOver("dev-2", left));
  secrets->failWith(std::nullopt);
  EXPECT_NE(s.notice.get()->find("Geräteschlüssel"), std::string::npos);
  EXPECT_EQ(s.config->assignments.size(), 1u);
  EXPECT_FALSE(s.screens().busy.get());

  // A server error: reported, nothing saved.
  server.script("POST", "/api/devices/dev-2/takeover", error(404, "device_not_found"));
  run(s.screens().takeOver("dev-2", left));
  EXPECT_EQ(s.notice.get(), server::APIError(404, "device_not_found").description());
  EXPECT_EQ(s.config->assignments.size(), 1u);
  // Covers both failed attempts: neither may leave a key for dev-2 behind.
  EXPECT_FALSE(secret(core::Keychain::deviceKey("FREI")));
}

TEST_F(Screens, MovingSwapsDisplaysAndRenamingTrims) {
  core::AppConfig config;
  config.assignments = {assignmentFor(left, "dev-1", "EING4NG", "Eingang"),
                        assignmentFor(right, "dev-2", "KASSE", "Kasse")};
  saveConfig(config);
  server.account().devices.push_back(
      {{"id", "dev-2"}, {"device_code", "KASSE"}, {"name", "Kasse"}, {"online", false}});
  auto& s = signedIn();
  openPlayers(2);
  // The right display is occupied by dev-2, so the two trade places: dev-1 goes from A to B and
  // dev-2 from B to A.
  s.screens().moveAssignment("dev-1", right);
  EXPECT_EQ(s.config->assignments[0].displayKey, "B");
  EXPECT_EQ(s.config->assignments[0].fingerprint.x, 1920);
  EXPECT_EQ(s.config->assignments[1].displayKey, "A");
  // The local config still holds the values from before the move, so dev-2 must now carry the
  // fingerprint dev-1 had.
  EXPECT_EQ(s.config->assignments[1].fingerprint, config.assignments[0].fingerprint);
  EXPECT_EQ(logged("„Eingang“ wird jetzt auf „Rechts“ wiedergegeben"), 1);
  // The open windows follow at once, without the clock or the loop running in between.
  EXPECT_EQ(s.players().window("dev-1")->displayKey(), "B");
  EXPECT_EQ(s.players().window("dev-2")->displayKey(), "A");

  s.screens().setPlayback("video", "dev-2");
  EXPECT_EQ(s.players().window("dev-2")->url(), server.base() + "/screen/KASSE?video=1");

  server.clearRequests();
  // Only blanks remain nothing after trimming, so no request goes out; the earlier ones were
  // cleared for this check.
  run(s.screens().renameScreen("dev-2", "   "));
  EXPECT_TRUE(server.requests().empty());
  run(s.screens().renameScreen("dev-2", "  Kasse 2\n"));
  EXPECT_EQ(s.config->assignments[1].name, "Kasse 2");
  EXPECT_EQ(server.requestsTo("PATCH", "/api/devices/dev-2").at(0).json()["name"], "Kasse 2");
}

TEST_F(Screens, DeletingAScreen) {
  core::AppConfig config;
  // This id is not among the account's devices, which makes the assignment count as removed there.
  // The key and the web data folder are created below so that their removal can be seen.
  config.assignments = {assignmentFor(left, "0f8fad5b-d9cb-469f-a165-70867728950e", "GONE", "Weg"),
                        assignmentFor(right, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  storeSecret(core::Keychain::deviceKey("EING4NG"), "k");
  auto& s = signedIn();
  std::filesystem::create_directories(folder / "Webdaten/0f8fad5b-d9cb-469f-a165-70867728950e");

  // A server error keeps it.
  server.script("DELETE", "/api/devices/dev-1", error(500, "boom"));
  // The failed request leaves both assignments in place, so dev-1 can be deleted again at the end.
  run(s.screens().deleteScreen("dev-1"));
  EXPECT_EQ(s.config->assignments.size(), 2u);
  EXPECT_EQ(s.notice.get(), server::APIError(500, "boom").description());

  // Gone in the account already: removed here without asking the server.
  server.clearRequests();
  EXPECT_TRUE(s.session().isRemovedInAccount(s.config->assignments[0]));
  run(s.screens().deleteScreen("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(
      server.requestsTo("DELETE", "/api/devices/0f8fad5b-d9cb-469f-a165-70867728950e").empty());
  EXPECT_FALSE(std::filesystem::exists(folder / "Webdaten/0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(logged("QUORVEL-Bildschirm „Weg“ entfernt"), 1);

  // A 404 counts as done.
  server.script("DELETE", "/api/devices/dev-1", error(404, "device_not_found"));
  // With the other screen gone already, this deletion must leave no assignment, no device key and
  // no player window.
  run(s.screens().deleteScreen("dev-1"));
  EXPECT_TRUE(s.config->assignments.empty());
  EXPECT_FALSE(secret(core::Keychain::deviceKey("EING4NG")));
  EXPECT_FALSE(s.screens().busy.get());
  EXPECT_TRUE(s.players().windows().empty());
}

TEST_F(Screens, TheListsOfTheDisplaysPage) {
  // Leaves the name out of the JSON altogether when none is given, as opposed to sending an empty
  // one.
  auto device = [](const char* id, std::optional<std::string> name, bool online) {
    Json d = {{"id", id}, {"device_code", std::string("C") + id}, {"online", online}};
    if (name) d["name"] = *name;
    return d;
  };
  server.account().devices = {device("1", "Foyer", true),      device("2", "bar", true),
                              device("3", std::nullopt, true), device("4", "Aula", false),
                              device("5", "Zentrale", true),   device("6", "Ärger", true),
                              device("7", "äpfel", true)};  // case-folded: before "Ärger"
  core::AppConfig config;
  config.assignments = {assignmentFor(left, "5", "C5", "Zentrale")};
  saveConfig(config);
  auto& s = signedIn();
  std::vector<std::string> order;
  for (const auto& d : s.screens().otherScreens()) order.push_back(d.id);
  // Online screens come first, the unnamed "3" leading, then by folded name: bar, Foyer, äpfel,
  // Ärger. "Aula" is offline and therefore last despite its letter, and "5" is missing because it
  // is assigned here.
  EXPECT_EQ(order, (std::vector<std::string>{"3", "2", "1", "7", "6", "4"}));

  // An id that is not a UUID opens nothing. The valid one is not in the account's list either, so
  // its form is what counts.
  s.screens().openInAccount("kein-uuid");
  EXPECT_TRUE(opened.empty());
  s.screens().openInAccount("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(opened, (std::vector<std::string>{
                        server.base() + "/app/bildschirme/0f8fad5b-d9cb-469f-a165-70867728950e"}));
}

}  // namespace
