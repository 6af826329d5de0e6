/*
 * Checks in two stages how the user whom a display manager signs in automatically is found. Table
 * rows first feed configuration text straight to the parsers for GDM, LightDM and SDDM; then whole
 * folder trees go through autoLoginUser, which has to settle which file and which display manager
 * count. Each lookup gets a root below the fixture folder in place of the system's own.
 */
#include <gtest/gtest.h>

#include "platform/AutoLogin.h"

namespace {

const std::filesystem::path kFixtures = VISTARO_APP_FIXTURES "/autologin";

TEST(AutoLoginTest, ParsersSayWhatOneFileSets) {
  using platform::gdmAutoLogin;
  using platform::lightdmAutoLogin;
  using platform::sddmAutoLogin;
  using Parser = std::optional<std::string> (*)(std::string_view);
  struct Row {
    const char* name;
    Parser parse;
    const char* text;
    // A name, an empty string when the file settles that there is no such user, or nullopt when it
    // leaves the question open. For GDM a name without the switch gives nullopt, while the switch
    // without a name gives an empty string.
    std::optional<std::string> expected;
  } rows[] = {
      {"GDM an", gdmAutoLogin, "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=ada\n", "ada"},
      {"GDM aus", gdmAutoLogin, "[daemon]\nAutomaticLoginEnable=false\nAutomaticLogin=ada\n", ""},
      {"GDM ohne Schalter", gdmAutoLogin, "[daemon]\nAutomaticLogin=ada\n", std::nullopt},
      {"GDM an ohne Namen", gdmAutoLogin, "[daemon]\nAutomaticLoginEnable=1\n", ""},
      {"GDM falscher Abschnitt", gdmAutoLogin,
       "[security]\nAutomaticLoginEnable=true\nAutomaticLogin=ada\n", std::nullopt},
      {"LightDM Seat:*", lightdmAutoLogin, "[Seat:*]\nautologin-user=ada\n", "ada"},
      {"LightDM alter Abschnitt", lightdmAutoLogin, "[SeatDefaults]\nautologin-user=bob\n", "bob"},
      {"LightDM seat0 vor Seat:*", lightdmAutoLogin,
       "[Seat:seat0]\nautologin-user=c\n[Seat:*]\nautologin-user=d\n", "c"},
      {"LightDM auskommentiert", lightdmAutoLogin, "[Seat:*]\n#autologin-user=ada\n", std::nullopt},
      {"LightDM leer", lightdmAutoLogin, "[Seat:*]\nautologin-user=\n", ""},
      {"SDDM", sddmAutoLogin, "[Autologin]\nUser=eve\nSession=plasma\n", "eve"},
      {"SDDM ohne Nutzer", sddmAutoLogin, "[Autologin]\nSession=plasma\n", std::nullopt},
      {"keine Schlüsseldatei", sddmAutoLogin, "User=eve\nkein gleich\n", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(row.parse(row.text), row.expected) << row.name;
}

TEST(AutoLoginTest, SystemFoldersInTheDisplayManagersOrder) {
  struct Row {
    const char* root;
    std::optional<std::string> user;
  } rows[] = {
      {"gdm-on", "schaufenster"},
      {"gdm-off", std::nullopt},
      // The local drop-in overrides the packaged one; the main file sets nothing.
      {"lightdm", "kiosk"},
      {"sddm", "anzeige"},
      // Only the display manager in use counts, not a leftover file of another one.
      {"chosen", "leuchte"},
      {"does-not-exist", std::nullopt},
  };
  // No row expects the parsers' empty string: a root without an automatic login gives nullopt, and
  // so does one that does not exist.
  for (const auto& row : rows) {
    EXPECT_EQ(platform::autoLoginUser(kFixtures / row.root), row.user) << row.root;
  }
}

}  // namespace
