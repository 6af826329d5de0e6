/*
 * Checks which server address is used when the user default is absent, usable or no address at
 * all.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/ServerBase.h"
#include "platform/BuildConfig.h"

namespace fs = std::filesystem;

TEST(ServerBase, UserDefaultWinsUnlessItIsNoAddress) {
  auto file = fs::temp_directory_path() / "vistaro-serverbase.ini";
  fs::remove(file);
  platform::UserDefaults d(file);
  // With nothing stored, kInfoServerURL applies unless it is empty.
  const std::string builtIn = *platform::build::kInfoServerURL ? platform::build::kInfoServerURL
                                                               : platform::build::kServerURL;
  EXPECT_EQ(core::serverBaseText(d), builtIn);
  struct Case {
    const char* stored;
    std::string expected;
  };
  // An unusable stored value leads straight to kServerURL, not to kInfoServerURL. A trailing slash
  // is kept.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://staging.quorvel.de/", "https://staging.quorvel.de/"},
      {"kein Server", platform::build::kServerURL},
      {"", platform::build::kServerURL},
  };
  for (const auto& c : cases) {
    d.set("serverURL", c.stored);
    EXPECT_EQ(core::serverBaseText(d), c.expected) << c.stored;
  }
  fs::remove(file);
}
