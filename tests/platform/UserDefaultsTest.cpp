/*
 * Tests the stored settings through real files in the temporary directory: values written by one
 * instance are read by the next, and damaged files count as empty but are kept aside on the first
 * change.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

TEST(UserDefaults, KeepsValuesAcrossInstancesAndRemovesThem) {
  auto dir = fs::temp_directory_path() / "vistaro-defaults-test";
  fs::remove_all(dir);
  // The directory was just removed, so storing a value depends on the missing folders being
  // created.
  auto file = dir / "sub" / "einstellungen.ini";
  {
    // The scope ends this instance before the next one opens the file, so the values checked below
    // come from disk.
    platform::UserDefaults d(file);
    EXPECT_FALSE(d.string("serverURL"));
    EXPECT_TRUE(d.set("serverURL", "https://beispiel.de/ä?x=1;y"));
    EXPECT_TRUE(d.setBool("playerInBrowser", true));
  }
  platform::UserDefaults again(file);
  EXPECT_EQ(again.string("serverURL"), "https://beispiel.de/ä?x=1;y");
  EXPECT_EQ(again.boolean("playerInBrowser"), true);
  EXPECT_TRUE(again.remove("serverURL"));
  EXPECT_FALSE(again.string("serverURL"));
  EXPECT_EQ(again.boolean("playerInBrowser"), true);
  fs::remove_all(dir);
}

TEST(UserDefaults, UnreadableFileCountsAsEmpty) {
  auto file = fs::temp_directory_path() / "vistaro-defaults-kaputt.ini";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // constructor reads them.
  std::ofstream(file) << "\x01\x02 kein [key file";
  platform::UserDefaults d(file);
  EXPECT_TRUE(d.unreadable());
  EXPECT_FALSE(d.string("playURL"));
  EXPECT_FALSE(d.boolean("playerInBrowser"));

  // Damage after a readable key: none of it counts, not the half before the damage.
  auto half = fs::temp_directory_path() / "vistaro-defaults-halb.ini";
  std::ofstream(half) << "[Vorgaben]\nserverURL=https://example.org\n\xff\xfe Rauschen\n";
  platform::UserDefaults h(half);
  EXPECT_TRUE(h.unreadable());
  EXPECT_FALSE(h.string("serverURL"));
  fs::remove(half);
  EXPECT_FALSE(platform::UserDefaults(half).unreadable());  // missing is no damage

  // The first change keeps the broken file beside the new one instead of overwriting it.
  auto aside = fs::path(file.string() + ".defekt");
  // A leftover of an earlier run must not pass for the copy made here.
  fs::remove(aside);
  EXPECT_TRUE(d.set("playURL", "https://play.beispiel.de"));
  EXPECT_EQ(d.string("playURL"), "https://play.beispiel.de");
  std::ifstream kept(aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "\x01\x02 kein [key file");
  fs::remove(file);
  fs::remove(aside);
}
