/*
 * Runs the keychain and the admin PIN functions against an in-memory secret store, so the user's
 * real keyring plays no part. Tests that need storage build their own Fixture, and runTask carries
 * each asynchronous call through to its result, which lets the steps read in plain order. The
 * store's failWith turns failures on and off between steps. The tests then compare three things:
 * what the caller gets back, what reached the log, and what is still stored once the failure is
 * lifted.
 */
#include <regex>

#include <gtest/gtest.h>

#include "core/AdminPIN.h"
#include "core/Keychain.h"
#include "platform/MemorySecretStore.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using core::Keychain;
using core::Log;
using platform::MemorySecretStore;
using testsupport::runTask;
using testsupport::TempDir;

// Members are built in this order and destroyed in reverse. The log needs the folder's path and
// the keychain needs store and log, so none may move above what it uses. The store handle stays
// here so a test can make it fail behind the keychain's back.
struct Fixture {
  TempDir dir;
  Log log{dir.path()};
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  Keychain keychain{store, log};
};

constexpr const char* kSalt = "00112233445566778899aabbccddeeff";
// Belongs to PIN "1234" with kSalt. The test on stored records assembles its records from both, so
// they may only change together.
constexpr const char* kHash1234 =
    "f377124b2c2ffeb096001d94cb0e3df86fbe20ad9981335bc624b960d4d80924";

TEST(Keychain, ReadsSavesReplacesAndRemovesItems) {
  Fixture f;
  auto& k = f.keychain;
  EXPECT_EQ(runTask(k.read(Keychain::kToken)), std::nullopt);
  EXPECT_TRUE(runTask(k.save("token-1", Keychain::kToken)));
  // Saved through the constant, read by the literal: this pins the account name under which
  // existing installations find their token.
  EXPECT_EQ(runTask(k.read("jwt")), "token-1");

  // A second screen with the same device code replaces the first one's key.
  EXPECT_EQ(Keychain::deviceKey("AB12"), "device_key.AB12");
  EXPECT_TRUE(runTask(k.save("schlüssel-1", Keychain::deviceKey("AB12"))));
  EXPECT_TRUE(runTask(k.save("schlüssel-2", Keychain::deviceKey("AB12"))));
  EXPECT_EQ(runTask(k.read("device_key.AB12")), "schlüssel-2");
  // The token and one device key: the second save replaced the value instead of adding an item.
  EXPECT_EQ(f.store->items().size(), 2u);

  EXPECT_TRUE(runTask(k.remove("device_key.AB12")));
  EXPECT_TRUE(runTask(k.remove("device_key.AB12")));  // missing: no error
  EXPECT_EQ(runTask(k.read("device_key.AB12")), std::nullopt);
  EXPECT_EQ(runTask(k.read("jwt")), "token-1");
  EXPECT_TRUE(f.log.entries().empty());
}

TEST(Keychain, LockedKeyringReadsAsNoneAndAFailedSaveKeepsTheOldValue) {
  Fixture f;
  auto& k = f.keychain;
  ASSERT_TRUE(runTask(k.save("alt", Keychain::kToken)));
  // Stays in force for the read, the save and the remove below, until failWith(std::nullopt) lifts
  // it.
  f.store->failWith(14);
  EXPECT_EQ(runTask(k.read(Keychain::kToken)), std::nullopt);
  EXPECT_FALSE(runTask(k.save("neu", Keychain::kToken)));
  EXPECT_FALSE(runTask(k.remove(Keychain::kToken)));  // reported, not logged

  // The keyring's own message, not a bare number that could read as success.
  auto entries = f.log.entries();
  // Three calls failed but only the save logs: the read just gives no value and the remove returns
  // false.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Log::Level::error);
  EXPECT_EQ(entries[0].text,
            "Schlüsselbund: Zugangsdaten konnten nicht gespeichert werden (Schlüsselbund ist "
            "gesperrt)");

  // With the failure lifted the first value is back, so neither the failed save nor the failed
  // remove touched it.
  f.store->failWith(std::nullopt);
  EXPECT_EQ(runTask(k.read(Keychain::kToken)), "alt");
}

TEST(Keychain, AKeyringThatDoesNotAnswerIsLoggedOnceUntilItAnswers) {
  Fixture f;
  auto& k = f.keychain;
  ASSERT_TRUE(runTask(k.save("token", Keychain::kToken)));
  f.store->failWith(0, platform::SecretStoreError::Reason::noAnswer);
  auto values = runTask(k.readAll({Keychain::kToken, Keychain::kAdminPIN, "device_key.AB12"}));
  // Accounts without a value still get an entry, so callers can tell "asked, nothing there" for
  // each of the three.
  EXPECT_EQ(values.size(), 3u);
  for (const auto& [account, value] : values) EXPECT_EQ(value, std::nullopt) << account;
  EXPECT_FALSE(runTask(k.save("neu", Keychain::kToken)));

  auto entries = f.log.entries();
  // One warning for the hang, although both the batch read and the save ran into it, then the
  // error for the save itself.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, Log::Level::warn);
  EXPECT_EQ(entries[0].text.rfind("Schlüsselbund antwortet nicht (nach 1 s); ", 0), 0u);
  EXPECT_EQ(entries[1].level, Log::Level::error);

  // An answer ends the episode; the next hang is logged again.
  f.store->failWith(std::nullopt);
  values = runTask(k.readAll({Keychain::kToken, Keychain::kAdminPIN}));
  EXPECT_EQ(values[Keychain::kToken], "token");
  EXPECT_EQ(values[Keychain::kAdminPIN], std::nullopt);
  f.store->failWith(0, platform::SecretStoreError::Reason::noAnswer);
  EXPECT_EQ(runTask(k.read(Keychain::kToken)), std::nullopt);
  // The two entries from before plus one new warning; the successful reads in between added none.
  EXPECT_EQ(f.log.entries().size(), 3u);
}

TEST(AdminPIN, HashIsSha256OfSaltThenPinInLowerCaseHex) {
  EXPECT_EQ(core::pinHash("1234", kSalt), kHash1234);
  // The colon also separates salt and hash in a stored record; in a PIN it is hashed like any
  // other character.
  EXPECT_EQ(core::pinHash("ä:1", kSalt),
            "73c26708adab475f9314f3c12ba2cc05e3c181d0f5f3bbd69cded25df982cc20");
  EXPECT_EQ(core::pinHash("", ""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(AdminPIN, SetPinsVerifyWithAFreshSaltEachTime) {
  Fixture f;
  auto& k = f.keychain;
  EXPECT_FALSE(runTask(core::isAdminPINSet(k)));
  EXPECT_FALSE(runTask(core::verifyAdminPIN(k, "1234")));

  // A PIN may contain the record's separator, be empty or hold characters outside ASCII.
  for (std::string pin : {"1234", "12:34", "", "Geheimnis ÄÖÜ"}) {
    SCOPED_TRACE(pin);
    ASSERT_TRUE(runTask(core::setAdminPIN(k, pin)));
    auto first = *runTask(k.read(Keychain::kAdminPIN));
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}:[0-9a-f]{64}")));
    // Record layout: 32 characters of salt, the colon at index 32, the hash from index 33 on.
    EXPECT_EQ(first.substr(33), core::pinHash(pin, first.substr(0, 32)));
    EXPECT_TRUE(runTask(core::verifyAdminPIN(k, pin)));
    EXPECT_FALSE(runTask(core::verifyAdminPIN(k, pin + "0")));

    ASSERT_TRUE(runTask(core::setAdminPIN(k, pin)));
    auto second = *runTask(k.read(Keychain::kAdminPIN));
    // Setting the same PIN again draws a new salt, so equal PINs do not give equal records.
    EXPECT_NE(first.substr(0, 32), second.substr(0, 32));
    EXPECT_TRUE(runTask(core::verifyAdminPIN(k, pin)));
  }
  EXPECT_TRUE(runTask(core::isAdminPINSet(k)));
}

TEST(AdminPIN, StoredRecordsOnlyVerifyInTheirExactForm) {
  struct Case {
    std::string record;
    bool verifies;
  };
  std::string salt = kSalt, hash = kHash1234;
  std::string upper = hash;
  // The cast matters because std::toupper is undefined for negative char values.
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The hash must match in case and length: 63 or 65 digits fail, and so does a third piece after
  // it.
  const Case cases[] = {
      {salt + ":" + hash, true},
      {":" + salt + "::" + hash + ":", true},  // empty pieces are dropped
      {salt + ":" + upper, false},
      {salt + ":" + hash.substr(0, 63), false},
      {salt + ":" + hash + "0", false},
      {salt + ":" + hash + ":x", false},
      {salt + hash, false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    Fixture f;
    ASSERT_TRUE(runTask(f.keychain.save(c.record, Keychain::kAdminPIN)));
    EXPECT_EQ(runTask(core::verifyAdminPIN(f.keychain, "1234")), c.verifies);
  }
}

TEST(AdminPIN, FailedSetKeepsTheOldPin) {
  Fixture f;
  ASSERT_TRUE(runTask(core::setAdminPIN(f.keychain, "1111")));
  f.store->failWith(5);
  EXPECT_FALSE(runTask(core::setAdminPIN(f.keychain, "2222")));
  f.store->failWith(std::nullopt);
  EXPECT_TRUE(runTask(core::verifyAdminPIN(f.keychain, "1111")));
  EXPECT_FALSE(runTask(core::verifyAdminPIN(f.keychain, "2222")));
}

}  // namespace
