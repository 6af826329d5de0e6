// The shell's rules without a display: the browser sign-in's state, address and callback
// judging, the settings page's lines, and the admin PIN's rules and prompt messages.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "ui/shell/BrowserSignIn.h"
#include "ui/shell/SettingsText.h"

namespace {

using namespace std::chrono_literals;
using ui::shell::BrowserSignIn;
using Kind = BrowserSignIn::Outcome::Kind;
using Phase = pagevideo::PageVideoService::Phase;
using Tone = ui::kit::StatusTag::Tone;

// Checks makeState by its shape and by repetition, and encodeState by fixed bytes, because a
// random state can't be compared with an expected value. 32 characters are what 24 bytes give in
// Base64, four characters for every three bytes, with nothing left to pad.
TEST(BrowserSignInRules, TheStateIsThirtyTwoUrlSafeCharactersNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto state = BrowserSignIn::makeState();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->size(), 32u);
    EXPECT_EQ(state->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789-_"),
              std::string::npos)
        << *state;
    seen.insert(*state);
  }
  // A set drops duplicates, so 50 entries after 50 inserts prove that no state came twice.
  EXPECT_EQ(seen.size(), 50u);
  // The bytes that give "+" and "/" in plain Base64 give "-" and "_", and no "=" is left.
  std::vector<unsigned char> bytes(24, 0xfb);
  bytes[1] = 0xff;
  // Worked in groups of six bits: fb ff fb splits into 62, 63, 63, 59, which is "-__7", and fb fb
  // fb into 62, 63, 47, 59, which is "-_v7". The one changed byte makes the first group differ
  // from the seven that follow.
  EXPECT_EQ(BrowserSignIn::encodeState(bytes), "-__7-_v7-_v7-_v7-_v7-_v7-_v7-_v7");
  // Two bytes fill only three characters: 62, 63 and 60, the last one completed with zero bits.
  // Plain Base64 would add one "=" here, which a state must not carry.
  EXPECT_EQ(BrowserSignIn::encodeState({0xfb, 0xff}), "-_8");
}

// The scheme, host and port of the base survive, an IPv6 host with its brackets; its path, query
// and fragment are replaced. The callback address is itself a query value, so its "://" has to
// arrive as %3A%2F%2F.
TEST(BrowserSignInRules, TheAddressKeepsOnlyTheBasesOriginWithThreeItemsInOrder) {
  struct Row {
    std::string base;
    // Empty when the base gives no usable web origin: blank text, text that is no address, and the
    // file and mailto schemes.
    std::optional<std::string> address;
  };
  const std::vector<Row> rows = {
      {"https://app.quorvel.test/konto/x?lang=de#oben",
       "https://app.quorvel.test/login.html?desktop=quorvel-vt%3A%2F%2Fauth&state=S-1_x&"
       "provider=google"},
      {"http://127.0.0.1:8123",
       "http://127.0.0.1:8123/login.html?desktop=quorvel-vt%3A%2F%2F"
       "auth&state=S-1_x&provider=google"},
      {"https://[::1]:9443/api/",
       "https://[::1]:9443/login.html?desktop=quorvel-vt%3A%2F%2Fauth&"
       "state=S-1_x&provider=google"},
      {"", std::nullopt},
      {"keine adresse", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"mailto:info@quorvel.test", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(BrowserSignIn::signInAddress(row.base, "S-1_x", "google"), row.address) << row.base;
  }
}

// Runs finish on one callback per row. The order of the query items doesn't matter, but the state
// must match and the token must have three non-empty pieces; every other callback ends in the same
// message, so the user isn't told which check failed.
TEST(BrowserSignInRules, OnlyTheExpectedStateWithAThreePieceTokenSignsIn) {
  // Only compared as text: its 11 characters are accepted although makeState gives 32.
  const std::string state = "Zustand_1-a";
  const std::string foreign =
      "Die Anmeldung gehört nicht zur laufenden Sitzung. Bitte erneut versuchen.";
  struct Row {
    // No value when there is no callback at all. An error, when set, wins even over a callback
    // that would sign in, as the row with "Zeitüberschreitung" shows.
    std::optional<std::string> callback;
    std::optional<std::string> error;
    Kind kind;
    // The token itself for signInToken, the sentence for the user for message.
    std::string text;
  };
  const std::string q = "quorvel-vt://auth?";
  // In the last row the token still has three pieces and the right state, so only its length of
  // over 20000 characters turns it down.
  const std::vector<Row> rows = {
      {q + "state=Zustand_1-a&token=a.b.c", {}, Kind::signInToken, "a.b.c"},
      {q + "token=aa.bb.cc&state=Zustand_1-a", {}, Kind::signInToken, "aa.bb.cc"},
      // Empty pieces are dropped: two dots in a row still give three pieces.
      {q + "state=Zustand_1-a&token=a..b.c", {}, Kind::signInToken, "a..b.c"},
      {q + "state=Zustand_1-a&token=a.b", {}, Kind::message, foreign},
      {q + "state=Zustand_1-a&token=a.b.c.d", {}, Kind::message, foreign},
      {q + "state=Zustand_1-a&token=", {}, Kind::message, foreign},
      {q + "state=Zustand_1-a", {}, Kind::message, foreign},
      {q + "state=fremd&token=a.b.c", {}, Kind::message, foreign},
      {q + "token=a.b.c", {}, Kind::message, foreign},
      {"quorvel-vt://auth", {}, Kind::message, foreign},
      {"quorvel-vt://auth#state=Zustand_1-a&token=a.b.c", {}, Kind::message, foreign},
      // The first item of a name counts.
      {q + "state=fremd&state=Zustand_1-a&token=a.b.c", {}, Kind::message, foreign},
      {q + "state=Zustand_1-a&token=a.b.c&token=x", {}, Kind::signInToken, "a.b.c"},
      {std::nullopt, {}, Kind::message, foreign},
      {"kein%%adresse", {}, Kind::message, foreign},
      {q + "state=Zustand_1-a&token=a.b.c", "Zeitüberschreitung", Kind::message,
       "Die Anmeldung wurde nicht abgeschlossen (Zeitüberschreitung)."},
      {q + "state=Zustand_1-a&token=a.b.c" + std::string(20000, 'x'), {}, Kind::message, foreign},
  };
  for (const auto& row : rows) {
    auto outcome = BrowserSignIn::finish(row.callback, row.error, state);
    // Cut to 80 characters so that the oversized row doesn't flood a failure report.
    EXPECT_EQ(outcome.kind, row.kind) << row.callback.value_or("(keine)").substr(0, 80);
    EXPECT_EQ(outcome.text, row.text) << row.callback.value_or("(keine)").substr(0, 80);
  }
  // Without a state of its own nothing matches, not even an empty one.
  EXPECT_EQ(BrowserSignIn::finish(q + "state=&token=a.b.c", {}, "").kind, Kind::message);
}

TEST(SettingsLines, StatusResolutionAndLastDone) {
  // Each label holds from its own height up to just below the next one: 1439 is still "Full HD",
  // 2159 still "1440p".
  EXPECT_EQ(ui::shell::resolutionLabel(1080), "Full HD");
  EXPECT_EQ(ui::shell::resolutionLabel(1439), "Full HD");
  EXPECT_EQ(ui::shell::resolutionLabel(1440), "1440p");
  EXPECT_EQ(ui::shell::resolutionLabel(2159), "1440p");
  EXPECT_EQ(ui::shell::resolutionLabel(2160), "4K");

  using ui::shell::statusLine;
  // The second argument is the number of renders at once. It is written out from two on and only
  // while rendering: the upload below gets 3 and doesn't mention it.
  EXPECT_EQ(statusLine(Phase::rendering(42, 2160), 1),
            (ui::shell::StatusLine{"Berechnet 4K-Video – 42 %", Tone::online}));
  EXPECT_EQ(statusLine(Phase::rendering(7, 1440), 2),
            (ui::shell::StatusLine{"Berechnet 1440p-Video – 7 % (2 zugleich)", Tone::online}));
  EXPECT_EQ(statusLine(Phase::of(Phase::Kind::paused, "Akkubetrieb"), 0),
            (ui::shell::StatusLine{"Pausiert – Akkubetrieb", Tone::warn}));
  EXPECT_EQ(statusLine(Phase::of(Phase::Kind::off), 0),
            (ui::shell::StatusLine{"Aus", Tone::neutral}));
  EXPECT_EQ(statusLine(Phase::of(Phase::Kind::idle), 0),
            (ui::shell::StatusLine{"Bereit – kein Video ausstehend", Tone::online}));
  EXPECT_EQ(statusLine(Phase::of(Phase::Kind::uploading), 3),
            (ui::shell::StatusLine{"Video wird hochgeladen", Tone::online}));

  // 24-hour local time, whatever the locale; render time without its fraction.
  g_setenv("TZ", "UTC", TRUE);
  // The C library may keep the zone it has already read, so the new TZ has to be loaded before a
  // local time is formatted.
  tzset();
  pagevideo::PageVideoService::Done done;
  // 20000 whole days after the epoch plus 15 hours and 7 minutes, so the time of day in UTC is
  // 15:07 whatever the date.
  done.date = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000 + 15) + 7min);
  done.height = 1440;
  done.seconds = 59.9;
  EXPECT_EQ(ui::shell::lastDoneLine(done), "Zuletzt fertig: 15:07 · 1440p · 59 s");
  // Goes back to 00:07 on the same day: the midnight hour is written as 00. The 0.4 seconds below
  // become 0, just as 59.9 became 59, cut off and not rounded.
  done.date -= 15h;
  done.height = 2160;
  done.seconds = 0.4;
  EXPECT_EQ(ui::shell::lastDoneLine(done), "Zuletzt fertig: 00:07 · 4K · 0 s");

  EXPECT_EQ(ui::shell::versionLine("1.2.3", "https://app.quorvel.test:8443/x"),
            "QUORVEL Vistaro 1.2.3 · app.quorvel.test");
  // Neither a missing version nor an unreadable address fails; their places stay blank, hence the
  // two spaces and the open end.
  EXPECT_EQ(ui::shell::versionLine("", "keine adresse"), "QUORVEL Vistaro  · ");
  EXPECT_EQ(ui::shell::signUpLine("https://app.quorvel.test", "vorgabe.test"),
            "Noch kein QUORVEL-Konto? Registrieren Sie sich auf app.quorvel.test.");
  // The second argument is a fallback host, used only when the address yields none.
  EXPECT_EQ(ui::shell::signUpLine("keine adresse", "vorgabe.test"),
            "Noch kein QUORVEL-Konto? Registrieren Sie sich auf vorgabe.test.");
}

TEST(PinRules, LengthInVisibleCharactersAndTheTwoErrors) {
  struct Row {
    std::string pin;
    std::string repeat;
    int length;
    bool savable;
    std::optional<std::string> error;
  };
  const std::string shortPin = "Die PIN muss mindestens 4 Zeichen enthalten.";
  const std::string mismatch = "Die PIN-Eingaben stimmen nicht überein.";
  const std::vector<Row> rows = {
      {"123", "123", 3, false, shortPin},
      {"123", "", 3, false, shortPin},
      {"1234", "1234", 4, true, std::nullopt},
      {"1234", "", 4, false, mismatch},
      {"ÄÖÜß", "ÄÖÜß", 4, true, std::nullopt},
      // "e" with a combining acute accent is one character: three of them and a "1" are four.
      {"e\u0301e\u0301e\u0301", "e\u0301e\u0301e\u0301", 3, false, shortPin},
      {"e\u0301e\u0301e\u03011", "e\u0301e\u0301e\u03011", 4, true, std::nullopt},
      {"Kiosk", "kiosk", 5, true, mismatch},
      {"", "", 0, false, shortPin},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ui::shell::pinLength(row.pin), row.length) << row.pin;
    // Savable needs the length and a filled-in repeat, not an equal one: "Kiosk" with "kiosk" is
    // savable, and only pinEntryError tells the mismatch. A caller has to ask both.
    EXPECT_EQ(ui::shell::pinSavable(row.pin, row.repeat), row.savable) << row.pin;
    EXPECT_EQ(ui::shell::pinEntryError(row.pin, row.repeat), row.error) << row.pin;
  }
}

// No value means a wrong PIN without a block. A remaining time is rounded up to whole minutes, so
// the prompt never promises too short a wait: 61 s gives 2 minutes, and 59 min 1 s gives 60, which
// is worded as one hour.
TEST(PinRules, ThePromptNamesTheRealRemainingBlock) {
  using ui::shell::unlockMessage;
  const std::string start = "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in ";
  EXPECT_EQ(unlockMessage(std::nullopt), "Die eingegebene PIN ist nicht korrekt.");
  EXPECT_EQ(unlockMessage(1s), start + "einer Minute erneut.");
  EXPECT_EQ(unlockMessage(60s), start + "einer Minute erneut.");
  EXPECT_EQ(unlockMessage(61s), start + "2 Minuten erneut.");
  EXPECT_EQ(unlockMessage(120s), start + "2 Minuten erneut.");
  EXPECT_EQ(unlockMessage(16min), start + "16 Minuten erneut.");
  EXPECT_EQ(unlockMessage(59min + 1s), start + "einer Stunde erneut.");
  EXPECT_EQ(unlockMessage(1h), start + "einer Stunde erneut.");
}

}  // namespace
