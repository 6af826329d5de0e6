// Sign-in, the session check at start and the account data against the fake server.

#include "app/AppFixture.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using Auth = app::AppState::Auth;
using testsupport::AppFixture;
using testsupport::ScriptedReply;

class Session : public AppFixture {
 protected:
  // Builds a refusal as the server words it. The code in the body matters as much as the status:
  // two replies with 401 can have different effects on the session.
  ScriptedReply error(int status, const std::string& code) {
    return ScriptedReply::json(status, {{"error", code}});
  }
};

TEST_F(Session, AFirstStartHasTheDefaultsAndEndsSignedOut) {
  // Made but not started, so that the state before the check can be seen: auth is still unknown
  // and becomes signedOut only after start().
  auto& s = make();
  EXPECT_EQ(s.config.get(), core::AppConfig{});
  EXPECT_EQ(s.session().auth.get(), Auth::unknown);
  EXPECT_EQ(s.serverBase(), server.base());
  s.start();
  // The check runs on the main loop, so its result is not there yet when start() returns.
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return s.session().auth.get() != Auth::unknown; }));
  EXPECT_EQ(s.session().auth.get(), Auth::signedOut);
  EXPECT_TRUE(s.players().windows().empty());
  EXPECT_EQ(logged("Anwendung gestartet · Version 1.2.3 · Server " + server.base()), 1);
  // The log's entries are mirrored for the views.
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return !s.logEntries->empty(); }));
  EXPECT_EQ(s.logEntries->front().text, log.entries().front().text);
}

// Only a 401 with invalid_token or missing_token ends the session. Another 401 or a server fault
// leaves the user signed in, just without account data. The token is kept in every row, even in
// the expired ones.
TEST_F(Session, TheStartUpCheckDecidesTheSessionFromTheAccountReply) {
  struct Case {
    const char* name;
    std::optional<ScriptedReply> me;  // none: the server's own answer
    Auth auth;
    bool tenant;
    bool loaded;
    int expiredLines;
  } cases[] = {
      {"valid token", std::nullopt, Auth::signedIn, true, true, 0},
      {"revoked token", error(401, "invalid_token"), Auth::expired, false, false, 1},
      {"missing token", error(401, "missing_token"), Auth::expired, false, false, 1},
      {"other 401", error(401, "account_locked"), Auth::signedIn, false, false, 0},
      {"server fault", error(500, "boom"), Auth::signedIn, false, false, 0},
  };
  // Stored once for all rows: the later rows can start signed in only because an expired session
  // leaves the token in the store.
  storeSecret(core::Keychain::kToken, server.account().token);
  for (const auto& c : cases) {
    if (c.me) server.script("GET", "/api/auth/me", *c.me);
    int before = logged("Sitzung abgelaufen – aktive Player werden fortgesetzt");
    auto& s = started();
    // Waits for the row's own expectation instead of for true, since rows without a loaded account
    // would otherwise run into the timeout.
    ASSERT_TRUE(testsupport::runLoopUntil([&] {
      return s.session().remoteLoaded.get() == c.loaded;
    })) << c.name;
    EXPECT_EQ(s.session().auth.get(), c.auth) << c.name;
    EXPECT_EQ(s.session().tenant.get().has_value(), c.tenant) << c.name;
    EXPECT_EQ(s.api().token, server.account().token) << c.name;
    EXPECT_EQ(logged("Sitzung abgelaufen – aktive Player werden fortgesetzt") - before,
              c.expiredLines)
        << c.name;
    // Picks the rows "other 401" and "server fault". Their scripted reply is used up by now, so
    // the next refresh gets the server's normal answer.
    if (c.auth == Auth::signedIn && !c.tenant) {
      // The session was kept: the next refresh of the timer loads the account.
      clock.advance(AppState::kRemoteInterval);
      EXPECT_TRUE(testsupport::runLoopUntil([&] { return s.session().remoteLoaded.get(); }))
          << c.name;
    }
    // Covers the rows loaded at once and those loaded by the later refresh; the expired ones are
    // left out.
    if (s.session().remoteLoaded.get()) {
      EXPECT_EQ(s.session().pages->size(), 3u) << c.name;
    }
    state.reset();
  }
}

TEST_F(Session, SignInSignOutAndAFailedTokenSignIn) {
  auto& s = started();
  // signIn() returns the error text, or nothing on success. The blanks and the tab around the
  // address are cut off: the configuration and the log below hold it without them.
  EXPECT_EQ(run(s.session().signIn(" \tdemo@quorvel.test ", "falsch")),
            server::APIError(401, "invalid_credentials").description());
  EXPECT_EQ(s.session().auth.get(), Auth::signedOut);

  EXPECT_EQ(run(s.session().signIn(" \tdemo@quorvel.test ", "demo")), std::nullopt);
  EXPECT_EQ(s.session().auth.get(), Auth::signedIn);
  EXPECT_EQ(s.config->accountEmail, "demo@quorvel.test");
  EXPECT_EQ(logged("Angemeldet: demo@quorvel.test"), 1);
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return s.session().remoteLoaded.get(); }));
  EXPECT_EQ(secret(core::Keychain::kToken), server.account().token);

  // A token the server refuses leaves the session as it was.
  EXPECT_TRUE(run(s.session().signInWithToken("falsches-token")).has_value());
  // A new token is only tried at first; the running session keeps its own until the server has
  // accepted the other.
  EXPECT_EQ(s.api().token, server.account().token);
  EXPECT_EQ(s.session().auth.get(), Auth::signedIn);

  // Signing out clears the tenant, the devices and the loaded flag, and removes the token from
  // both the API client and the secret store. The list of pages keeps its three entries.
  s.session().signOut();
  settle();
  EXPECT_EQ(s.session().auth.get(), Auth::signedOut);
  EXPECT_FALSE(s.session().tenant.get());
  EXPECT_TRUE(s.session().remoteDevices->empty());
  EXPECT_FALSE(s.session().remoteLoaded.get());
  EXPECT_EQ(s.session().pages->size(), 3u);
  EXPECT_FALSE(s.api().token);
  EXPECT_FALSE(secret(core::Keychain::kToken));
  // The same token is accepted again after the sign-out, which removed it only on this side.
  EXPECT_EQ(run(s.session().signInWithToken(server.account().token)), std::nullopt);
  EXPECT_EQ(s.session().auth.get(), Auth::signedIn);
}

TEST_F(Session, AnotherAccountRemovesTheAssignmentsTheSameAccountKeepsThem) {
  auto screen = testsupport::display("10AC-A0C4-U1", "Links", 0, 0);
  core::AppConfig config;
  // Differs from the address used below in letter case only, so the first sign-in must not count
  // as a change of account.
  config.accountEmail = "Demo@Quorvel.TEST";
  config.assignments = {testsupport::assignmentFor(screen, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  // The key of a screen is stored under its device code. It has to go together with the assignment
  // when the account changes.
  storeSecret(core::Keychain::deviceKey("EING4NG"), "schlüssel");
  present = {screen};
  auto& s = started();

  // The same account in another letter case keeps everything.
  EXPECT_EQ(run(s.session().signIn("demo@quorvel.test", "demo")), std::nullopt);
  EXPECT_EQ(s.config->assignments.size(), 1u);
  EXPECT_EQ(logged("Konto gewechselt"), 0);

  // The account is recognised by the address in the server's reply, so the fake server has to
  // report the new one too.
  server.account().tenant["email"] = "neu@quorvel.test";
  EXPECT_EQ(run(s.session().signIn("neu@quorvel.test", "demo")), std::nullopt);
  settle();
  EXPECT_TRUE(s.config->assignments.empty());
  EXPECT_EQ(s.config->accountEmail, "neu@quorvel.test");
  EXPECT_EQ(logged("Konto gewechselt: demo@quorvel.test → neu@quorvel.test. Bisherige "
                   "Bildschirmzuordnungen entfernt."),
            1);
  EXPECT_FALSE(secret(core::Keychain::deviceKey("EING4NG")));
  // A second store reads the folder afresh, which proves that the removal reached the disk and not
  // just the state in memory.
  EXPECT_TRUE(core::ConfigStore(folder.path(), log).load().assignments.empty());
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return s.players().windows().empty(); }));
}

TEST_F(Session, ARefreshRejectedWithTheTokenCodesExpiresTheSessionOthersAreSilent) {
  storeSecret(core::Keychain::kToken, server.account().token);
  auto& s = started();
  ASSERT_EQ(s.session().auth.get(), Auth::signedIn);
  // A failed part of the refresh with an ordinary server fault changes nothing about the session.
  server.script("GET", "/api/pages", error(500, "boom"));
  run(s.session().refreshRemote());
  EXPECT_EQ(s.session().auth.get(), Auth::signedIn);
  // Any request of the refresh can end the session, not just the account check: here it is the
  // list of devices.
  server.script("GET", "/api/devices", error(401, "invalid_token"));
  run(s.session().refreshRemote());
  EXPECT_EQ(s.session().auth.get(), Auth::expired);
  EXPECT_EQ(logged("Sitzung abgelaufen – aktive Player werden fortgesetzt"), 1);
  // No more loading while expired.
  server.clearRequests();
  // Even the forced sequence load sends nothing: force skips the waiting time, not the check of
  // the session.
  run(s.session().refreshRemote());
  run(s.session().loadSequence("dev-1", true));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Session, DataFetchedForAnEarlierSessionIsNotPublished) {
  storeSecret(core::Keychain::kToken, server.account().token);
  auto& s = started();
  // The result of the wait is not used; the assertion after it stops the test if the account never
  // loaded.
  testsupport::runLoopUntil([&] { return s.session().remoteLoaded.get(); });
  ASSERT_TRUE(s.session().remoteLoaded.get());
  s.session().signOut();
  ASSERT_EQ(run(s.session().signIn("demo@quorvel.test", "demo")), std::nullopt);
  // The sign-in starts a load of its own. It must be finished before the slow replies are
  // scripted, or its request for the devices could take the one meant for the refresh.
  testsupport::runLoopUntil([&] { return s.session().remoteLoaded.get(); });

  // A refresh and a sequence load still on their way while the user signs out.
  auto slow = ScriptedReply::json(200, {{"devices", server.account().devices}});
  // Long enough for the sign-out to fall between request and reply.
  slow.delay = 300ms;
  server.script("GET", "/api/devices", slow);
  auto sequence = ScriptedReply::json(200, {{"kind", "device"},
                                            {"name", "Eingang"},
                                            {"ratio", 1.5},
                                            {"pages", testsupport::Json::array()}});
  sequence.delay = 300ms;
  server.script("GET", "/api/wall/sequence", sequence);
  // The earlier loads have already asked for the devices, so the wait below looks for a count
  // above this one rather than for any request.
  const auto devicesAsked = server.requestsTo("GET", "/api/devices").size();
  const auto sequencesAsked = server.requestsTo("GET", "/api/wall/sequence").size();
  // Started sets the task going without waiting for its end, so that both can be under way at the
  // same time.
  testsupport::Started<void> refresh(s.session().refreshRemote());
  testsupport::Started<void> load(s.session().loadSequence("dev-1", true));
  // Both requests have reached the server, whose replies are held back.
  testsupport::runLoopUntil([&] {
    return server.requestsTo("GET", "/api/devices").size() > devicesAsked &&
           server.requestsTo("GET", "/api/wall/sequence").size() > sequencesAsked;
  });
  // Both replies are valid and arrive with status 200. They must be dropped solely because the
  // session they were asked for has ended.
  s.session().signOut();
  // Without waiting for both tasks the checks below would run before the replies arrived and prove
  // nothing.
  ASSERT_TRUE(refresh.runUntilDone());
  ASSERT_TRUE(load.runUntilDone());
  EXPECT_FALSE(s.session().remoteLoaded.get());
  EXPECT_TRUE(s.session().remoteDevices->empty());
  EXPECT_FALSE(s.session().sequences->contains("dev-1"));
}

// The test clock stands still between the first three calls. The second is answered from what is
// held, the third asks again because it is forced, so the count goes 1, 1, 2.
TEST_F(Session, SequencesAreAskedForAtMostEveryTwentySeconds) {
  storeSecret(core::Keychain::kToken, server.account().token);
  auto& s = started();
  auto asked = [&] { return server.requestsTo("GET", "/api/wall/sequence").size(); };
  run(s.session().loadSequence("dev-1", false));
  EXPECT_TRUE(s.session().sequences->contains("dev-1"));
  run(s.session().loadSequence("dev-1", false));
  EXPECT_EQ(asked(), 1u);
  run(s.session().loadSequence("dev-1", true));
  EXPECT_EQ(asked(), 2u);
  // One second past the limit, counted from the forced load, so an ordinary call asks again.
  clock.advance(21s);
  server.script("GET", "/api/wall/sequence", error(404, "device_not_found"));
  run(s.session().loadSequence("dev-1", false));
  EXPECT_EQ(asked(), 3u);
  // The reply device_not_found also removes the sequence held so far, instead of leaving the old
  // one on show.
  EXPECT_FALSE(s.session().sequences->contains("dev-1"));
}

// Addresses are compared after full Unicode case folding and regardless of composition: "Straße"
// equals "STRASSE", and U+00C4 equals A followed by U+0308. Accents still count, so "jürgen" and
// "jurgen" are two accounts.
TEST_F(Session, AnAccountChangeIsReadFromTheCaseFoldedAddress) {
  struct Case {
    const char* stored;
    const char* received;
    bool changed;
  } cases[] = {
      {"jürgen@bäckerei.test", "JÜRGEN@BÄCKEREI.TEST", false},
      {"Ärger@Straße.test", "ärger@STRASSE.test", false},              // ß folds to ss
      {"\u00c4rger@quorvel.test", "A\u0308RGER@quorvel.test", false},  // composed or not
      {"jürgen@quorvel.test", "jurgen@quorvel.test", true},
      {"demo@quorvel.test", "neu@quorvel.test", true},
  };
  auto screen = testsupport::display("10AC-A0C4-U1", "Links", 0, 0);
  // Every row saves its own configuration, as the sign-in of the row before has overwritten the
  // address and may have removed the assignment.
  for (const auto& c : cases) {
    core::AppConfig config;
    config.accountEmail = c.stored;
    config.assignments = {testsupport::assignmentFor(screen, "dev-1", "EING4NG", "Eingang")};
    saveConfig(config);
    present = {screen};
    int before = logged("Konto gewechselt");
    auto& s = started();
    server::Tenant account{"t-1", std::nullopt, c.received};
    // Called directly, without a request, so that each row can choose the address received.
    s.session().completeSignIn(server.account().token, account);
    EXPECT_EQ(s.config->assignments.empty(), c.changed) << c.received;
    EXPECT_EQ(logged("Konto gewechselt") - before, c.changed ? 1 : 0) << c.received;
    // The spelling received is stored even where the account counts as the same.
    EXPECT_EQ(s.config->accountEmail, c.received);
    state.reset();
  }
}

TEST_F(Session, TheOldAccountsPlayersCloseAtOnceEvenWhenTheRefreshFails) {
  auto screen = testsupport::display("10AC-A0C4-U1", "Links", 0, 0);
  core::AppConfig config;
  config.accountEmail = "demo@quorvel.test";
  config.assignments = {testsupport::assignmentFor(screen, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  present = {screen};
  auto& s = started();
  // The old player has to be open first, or the empty list at the end would say nothing.
  ASSERT_EQ(s.players().windows().size(), 1u);

  // The new account's screens cannot be loaded: the old players close all the same.
  server.account().tenant["email"] = "neu@quorvel.test";
  server.script("GET", "/api/devices", error(503, "unavailable"));
  EXPECT_EQ(run(s.session().signIn("neu@quorvel.test", "demo")), std::nullopt);
  // Checked without settling or waiting: the windows must be closed by the time signIn() returns,
  // whatever became of the refresh.
  EXPECT_TRUE(s.players().windows().empty());
}

// While a new token is tried, requests must go on with the old one. The first row ends with the
// old token still in use, the second with the new one.
TEST_F(Session, ARefreshDuringATokenSignInKeepsTheRunningSession) {
  struct Case {
    const char* name;
    const char* token;
    ScriptedReply me;
    bool signsIn;
  } cases[] = {
      {"token refused", "falsches-token", error(401, "invalid_token"), false},
      {"another account", "neues-token",
       ScriptedReply::json(200, {{"tenant", {{"id", "t-2"}, {"email", "neu@quorvel.test"}}}}),
       true},
  };
  storeSecret(core::Keychain::kToken, server.account().token);
  // Not const, because the delay is written into the row's reply.
  for (auto& c : cases) {
    auto& s = started();
    ASSERT_EQ(s.session().auth.get(), Auth::signedIn) << c.name;
    // Long enough for the refresh below on a loaded machine.
    c.me.delay = 2s;
    // Scripted after the start, so that the check made at the start does not take this reply.
    server.script("GET", "/api/auth/me", c.me);
    testsupport::Started<std::optional<std::string>> signIn(s.session().signInWithToken(c.token));
    ASSERT_TRUE(testsupport::runLoopUntil(
        [&] { return !server.requestsTo("GET", "/api/auth/me").empty(); }, 5s))
        << c.name;
    // Leaves only the requests of the refresh below to be counted.
    server.clearRequests();
    // The timer's refresh while the new token is being tried.
    run(s.session().refreshRemote());
    auto devices = server.requestsTo("GET", "/api/devices");
    ASSERT_EQ(devices.size(), 1u) << c.name;
    // The token being tried must not leak into other requests: the refresh still carries the one
    // of the running session.
    EXPECT_EQ(devices[0].header("Authorization"), "Bearer " + server.account().token) << c.name;
    EXPECT_EQ(s.session().auth.get(), Auth::signedIn) << c.name;
    EXPECT_TRUE(s.session().remoteLoaded.get()) << c.name;
    // Proves that the refresh really ran during the sign-in and not after it.
    ASSERT_FALSE(signIn.done()) << c.name;

    // The limit has to exceed the two seconds by which the reply is held back.
    ASSERT_TRUE(signIn.runUntilDone(10s)) << c.name;
    EXPECT_EQ(signIn.get().has_value(), !c.signsIn) << c.name;
    EXPECT_EQ(s.api().token, c.signsIn ? c.token : server.account().token) << c.name;
    EXPECT_EQ(s.session().auth.get(), Auth::signedIn) << c.name;
    state.reset();
    server.clearRequests();
  }
}

}  // namespace
