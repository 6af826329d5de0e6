/*
 * Exercises the desktop entry that starts the program at login, from the file up to the switch the
 * application uses. The lower tests write, read back and remove an entry at a path in a temporary
 * folder, and check the quoting of its command line. The last one goes through app::setAutostart,
 * which works on the process's own config folder and reports to a log, so it has to leave that
 * folder usable.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "app/Autostart.h"
#include "platform/AutostartEntry.h"
#include "support/TempDir.h"

namespace {

using testsupport::TempDir;

std::string execLine(const std::filesystem::path& entry) {
  GKeyFile* file = g_key_file_new();
  // A non-fatal check, since ASSERT cannot be used in a function that returns a value; after a
  // failed load the lookup gives null and the result is empty.
  EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  std::string out = exec ? exec : "";
  g_free(exec);
  g_key_file_free(file);
  return out;
}

TEST(AutostartTest, EntryRoundTripInAConfigFolder) {
  TempDir config;
  auto entry = config / "autostart/de.quorvel.Vistaro.desktop";
  EXPECT_FALSE(platform::autostartEnabled(entry));

  platform::setAutostartEntry(true, "/opt/QUORVEL Vistaro/vistaro", entry);
  EXPECT_TRUE(platform::autostartEnabled(entry));
  // The login launch is marked on the command line; the path with a blank is quoted.
  EXPECT_EQ(execLine(entry), "\"/opt/QUORVEL Vistaro/vistaro\" --at-login");

  // The program path differs from the one written above, yet the entry goes: switching off does
  // not depend on it.
  platform::setAutostartEntry(false, "/opt/vistaro", entry);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(platform::autostartEnabled(entry));
  platform::setAutostartEntry(false, "/opt/vistaro", entry);  // nothing to remove: fine
}

TEST(AutostartTest, TheDesktopsOwnSwitchesAreReadBack) {
  TempDir config;
  auto entry = config / "e.desktop";
  struct Row {
    const char* lines;
    bool enabled;
  } rows[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=False\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
  };
  // Each row's lines follow the same valid entry, so they alone decide; the empty row shows that
  // an entry without either switch is on.
  for (const auto& row : rows) {
    testsupport::writeFile(entry, std::string("[Desktop Entry]\nType=Application\n"
                                              "Exec=vistaro --at-login\n") +
                                      row.lines);
    EXPECT_EQ(platform::autostartEnabled(entry), row.enabled) << row.lines;
  }
  testsupport::writeFile(entry, "kein Eintrag");
  EXPECT_FALSE(platform::autostartEnabled(entry));
}

TEST(AutostartTest, ExecArgumentsAreQuotedForTheDesktopEntry) {
  struct Row {
    const char* argument;
    // A blank, a dollar sign or a double quote puts the argument in quotes, the latter two also
    // behind a backslash. A percent sign is doubled because Exec uses it for field codes, and
    // needs no quotes: /50%/v becomes /50%%/v.
    const char* quoted;
  } rows[] = {
      {"/usr/bin/vistaro", "/usr/bin/vistaro"},
      {"/a b/v", "\"/a b/v\""},
      {"/a$b/v", "\"/a\\$b/v\""},
      {"/a\"b", "\"/a\\\"b\""},
      {"/50%/v", "/50%%/v"},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::desktopExecArgument(row.argument), row.quoted);
}

TEST(AutostartTest, SwitchingLogsAndAFailureIsReturned) {
  // The test session gives the process a temporary config folder.
  TempDir logFolder;
  core::Log log(logFolder.path());
  ASSERT_EQ(app::setAutostart(true, log), std::nullopt);
  EXPECT_TRUE(app::autostartOn());
  EXPECT_EQ(log.entries().back().text, "Autostart: an");
  ASSERT_EQ(app::setAutostart(false, log), std::nullopt);
  EXPECT_FALSE(app::autostartOn());
  EXPECT_EQ(log.entries().back().text, "Autostart: aus");

  // A file where the autostart folder should be: the entry cannot be written.
  auto folder = platform::autostartEntryPath().parent_path();
  // The folder left by the switching above has to go first, or no file could take its name.
  std::filesystem::remove_all(folder);
  testsupport::writeFile(folder, "");
  auto error = app::setAutostart(true, log);
  // Removed before the assertion, which would leave the test at once and keep the blocking file in
  // the shared config folder.
  std::filesystem::remove(folder);
  ASSERT_TRUE(error);
  EXPECT_EQ(log.entries().back().level, core::Log::Level::error);
  EXPECT_EQ(log.entries().back().text, "Autostart konnte nicht aktualisiert werden: " + *error);
  EXPECT_FALSE(app::autostartOn());
}

}  // namespace
