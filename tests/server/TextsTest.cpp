/*
 * Pins down the German texts and the identifying strings of the server code by comparing them with
 * literal expectations: error messages, the code taken from a reply body, device labels, the
 * progress line of a screen, and the user agent. The tests build plain values and call the
 * functions directly, without a server or a running task, and they share no state. The comparisons
 * are exact, so a change of wording, punctuation or rounding has to be made here as well. Most
 * tables hold inputs that fit several rules at once, and so fix which rule wins.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "server/APIError.h"
#include "server/Records.h"
#include "server/UserAgent.h"

using server::APIError;
using server::RemoteDevice;

// The code picks the text before the status is looked at: `too_many_requests` gets its own text
// even with status 500, and two different codes under 401 get different texts. A code without a
// text of its own falls back to the general sentence, which shows both, as in "(500 http_500)".
// Status 0 does not change that, as `file_unreadable` shows.
TEST(APIErrorText, ChosenByCodeInOrder) {
  struct Case {
    std::int64_t status;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {401, "invalid_credentials", "E-Mail-Adresse oder Passwort ist nicht korrekt."},
      {403, "use_google_login",
       "Dieses Konto verwendet Google für die Anmeldung. Wählen Sie „Mit Apple oder Google "
       "anmelden“."},
      {401, "missing_token", "Ihre Sitzung ist abgelaufen. Melden Sie sich erneut an."},
      {401, "invalid_token", "Ihre Sitzung ist abgelaufen. Melden Sie sich erneut an."},
      {404, "device_not_found", "Dieser QUORVEL-Bildschirm ist nicht mehr verfügbar."},
      {409, "device_already_claimed",
       "Dieser QUORVEL-Bildschirm ist bereits einem Konto zugeordnet."},
      {500, "too_many_requests", "Zu viele Anmeldeversuche. Versuchen Sie es später erneut."},
      {0, "offline", "QUORVEL ist derzeit nicht erreichbar. Prüfen Sie Ihre Internetverbindung."},
      {500, "http_500", "QUORVEL hat einen Fehler gemeldet (500 http_500)."},
      {204, "unexpected_response", "QUORVEL hat einen Fehler gemeldet (204 unexpected_response)."},
      {0, "file_unreadable", "QUORVEL hat einen Fehler gemeldet (0 file_unreadable)."},
  };
  for (const auto& c : cases) {
    APIError e(c.status, c.code);
    EXPECT_EQ(e.description(), c.text) << c.code;
    // what() must carry the same text as description(), so a handler that knows only
    // std::exception shows the same message.
    EXPECT_STREQ(e.what(), c.text);
  }
}

// The client's own refusals have their own texts; a server reply that happens to carry the
// same code keeps the general one.
TEST(APIErrorText, OwnRefusalsKeepApartFromServerCodes) {
  const std::pair<const char*, const char*> own[] = {
      {"insecure_server",
       "Die Serveradresse ist nicht sicher: QUORVEL wird nur über https erreicht."},
      {"invalid_address", "Die Adresse ist ungültig oder wird nicht unterstützt."},
      {"invalid_key", "Der Auftragsschlüssel ist ungültig."},
  };
  for (const auto& [code, text] : own) {
    // refusal() sets status 0 and keeps the code readable, so callers can still branch on it.
    auto refusal = APIError::refusal(code);
    EXPECT_EQ(refusal.status(), 0);
    EXPECT_EQ(refusal.code(), code);
    EXPECT_EQ(refusal.description(), text);
    // The same code built with status 400 must not get the refusal text, so the code alone is not
    // enough to choose it.
    EXPECT_EQ(APIError(400, code).description(),
              std::string("QUORVEL hat einen Fehler gemeldet (400 ") + code + ").");
  }
}

// A string under "error" in a JSON object wins, whatever the status and whatever else the object
// holds. Everything else, such as an empty body, HTML, an array or a number under "error", falls
// back to a code made from the status: 429 becomes `too_many_requests`, others "http_" plus the
// number, so 400 with {"error":42} gives `http_400`.
TEST(APIErrorText, CodeFromBody) {
  struct Case {
    int status;
    const char* body;
    const char* code;
  };
  const Case cases[] = {
      {401, R"({"error":"invalid_token"})", "invalid_token"},
      {401, "", "http_401"},
      {429, R"({"error":"slow_down"})", "slow_down"},
      {429, "", "too_many_requests"},
      {429, R"({"error":42})", "too_many_requests"},
      {400, R"({"error":42})", "http_400"},
      {404, R"({"error":"device_not_found","id":7})", "device_not_found"},
      {500, "<html><body>Fehler</body></html>", "http_500"},
      {500, R"(["error"])", "http_500"},
  };
  for (const auto& c : cases) EXPECT_EQ(APIError::codeFromBody(c.status, c.body), c.code) << c.body;
}

TEST(ScreenTexts, KindLabel) {
  struct Case {
    std::optional<std::string> ua;
    const char* label;
  };
  // Many user agents match several labels, so the order of the checks matters. The Raspberry Pi
  // row also contains Linux, the iPad and iPhone rows contain "Mac OS X", and Android and the
  // televisions contain Linux; the narrower label has to win each time. Vistaro on Windows is a PC
  // and not a browser. "Mobile" separates an Android phone from another Android device. The
  // Raspberry label keeps the spelling of the model but drops "Model B".
  const Case cases[] = {
      {std::nullopt, "Gerät"},
      {"", "Gerät"},
      {"Mozilla/5.0 (X11; Linux armv7l) AppleWebKit/537.36 Raspberry Pi 4 Model B",
       "Raspberry Pi 4"},
      {"Mozilla/5.0 (X11; raspberry pi zero 2 w) Chromium", "Raspberry Pi zero 2 w"},
      {"QUORVELVistaro/1.0 (Macintosh; macOS 14.2)", "Rechner mit Vistaro"},
      {"QUORVELVistaro/0.1.0 (Linux; Debian GNU/Linux 12)", "Rechner mit Vistaro"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64) QUORVELVistaro/1.0", "PC mit Vistaro"},
      {"Mozilla/5.0 (Linux; Android 9; AFTMM Build/PS7233) Silk/1.0", "Fire TV"},
      {"Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0) AppleWebKit/538.1", "Samsung-Fernseher"},
      {"Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36", "LG-Fernseher"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) Chrome/120 Mobile Safari/537.36", "Android-Handy"},
      {"Mozilla/5.0 (Linux; Android 13; SM-X700) Chrome/120 Safari/537.36", "Android-Gerät"},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iPad"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Safari/605.1.15", "Mac (Browser)"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120", "PC (Browser)"},
      {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:120.0) Firefox/120.0", "Linux-Gerät"},
      {"curl/8.0", "Browser"},
  };
  for (const auto& c : cases) {
    // "(keiner)" only stands in for a missing user agent in the failure message; kindLabel()
    // itself gets the empty optional.
    EXPECT_EQ(RemoteDevice::kindLabel(c.ua), c.label) << c.ua.value_or("(keiner)");
  }
}

TEST(ScreenTexts, PreparationLine) {
  using P = RemoteDevice::Prerender;
  using W = P::Working;
  // Sets only the two counters, so the fields a case leaves alone show how statusText() treats
  // missing details.
  auto make = [](std::int64_t total, std::int64_t ready) {
    P p;
    p.total = total;
    p.ready = ready;
    return p;
  };
  P working = make(5, 2);
  working.tier = 1080;
  // Minutes are rounded up: 130 s is a little over two minutes and reads as 3.
  working.eta_sec = 130;
  working.working = W{"Start", "helper"};
  P byServer = working;
  byServer.working = W{"Start", "server"};
  // With neither a page title nor a worker given, the line falls back to „Seite“ and to the server
  // as the worker.
  P noName = working;
  noName.working = W{std::nullopt, std::nullopt};
  P waiting = make(5, 2);
  waiting.waiting_for = "helper";
  waiting.eta_sec = 60;
  P waitingServer = waiting;
  waitingServer.waiting_for = "render";
  // Without an estimate the line still ends with one minute, the same as for the negative estimate
  // below.
  P bare = make(5, 2);
  // The two sides of a rounding step: 61 s already counts as 2 minutes, while exactly 120 s stays
  // at 2 and does not become 3.
  P eta61 = make(5, 2);
  eta61.eta_sec = 61;
  P eta120 = make(5, 2);
  eta120.eta_sec = 120;
  P negative = make(5, 2);
  negative.eta_sec = -30;
  P all4k = make(5, 5);
  all4k.tier = 2160;
  P all720 = make(5, 5);
  all720.tier = 720;

  struct Case {
    P record;
    const char* line;
  };
  // Ready pages are compared with "at least", so 6 of 5 and 0 of 0 both count as finished. The
  // finished line names the resolution for tier 2160 but not for 720. While working, "(Full HD)"
  // appears for the helper and is left out for the server, although both records have tier 1080.
  const Case cases[] = {
      {all4k, "Alle Seiten bereit (4K)"},
      {all720, "Alle Seiten bereit"},
      {make(5, 5), "Alle Seiten bereit"},
      {make(5, 6), "Alle Seiten bereit"},
      {make(0, 0), "Alle Seiten bereit"},
      {working, "2 von 5 Seiten fertig · Vistaro rechnet „Start“ (Full HD) · noch etwa 3 Minuten"},
      {byServer, "2 von 5 Seiten fertig · QUORVEL-Server rechnet „Start“ · noch etwa 3 Minuten"},
      {noName, "2 von 5 Seiten fertig · QUORVEL-Server rechnet „Seite“ · noch etwa 3 Minuten"},
      {waiting, "2 von 5 Seiten fertig · wartet auf: Vistaro · noch etwa 1 Minute"},
      {waitingServer, "2 von 5 Seiten fertig · wartet auf: QUORVEL-Server · noch etwa 1 Minute"},
      {bare, "2 von 5 Seiten fertig · noch etwa 1 Minute"},
      {eta61, "2 von 5 Seiten fertig · noch etwa 2 Minuten"},
      {eta120, "2 von 5 Seiten fertig · noch etwa 2 Minuten"},
      {negative, "2 von 5 Seiten fertig · noch etwa 1 Minute"},
  };
  for (const auto& c : cases) EXPECT_EQ(P::statusText(c.record), c.line);
}

// Empty arguments are replaced by "1.0" and "Linux", so the header keeps its shape. Characters
// that would break it are removed and not replaced: "Evil) X;\r\nInjected: 1" loses the bracket,
// the semicolon and the line break, which joins "X" and "Injected", while blanks and the colon
// stay.
TEST(UserAgent, LinuxFormWithSystemNameAndVersion) {
  EXPECT_EQ(server::makeUserAgent("1.0", "Debian GNU/Linux 12"),
            "QUORVELVistaro/1.0 (Linux; Debian GNU/Linux 12)");
  EXPECT_EQ(server::makeUserAgent("", ""), "QUORVELVistaro/1.0 (Linux; Linux)");
  // Nothing from os-release can end the comment or the header line.
  EXPECT_EQ(server::makeUserAgent("2.1", "Evil) X;\r\nInjected: 1"),
            "QUORVELVistaro/2.1 (Linux; Evil XInjected: 1)");
  // The value depends on the machine that runs the test, so only its presence can be checked.
  EXPECT_FALSE(server::systemNameAndVersion().empty());
}
