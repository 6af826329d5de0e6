#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "PrivateKeyring.h"
#include "async/Clock.h"
#include "async/Task.h"
#include "platform/LibsecretStore.h"
#include "support/RunTask.h"

namespace {

using platform::LibsecretStore;
using platform::SecretStoreError;
using testsupport::runTask;

class LibsecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      keyring_ = std::make_unique<testsupport::PrivateKeyring>();
    } catch (const std::exception& e) {
      FAIL() << "Kein Secret Service für den Test: " << e.what();
    }
  }

  void TearDown() override {
    // Let go of every proxy on the private bus before it stops, so the next test's bus is
    // a fresh connection.
    store_.reset();
    secret_service_disconnect();
    keyring_.reset();
  }

  // What other programs (secret-tool, Seahorse) see: items with service and account.
  static int itemsFor(const char* account) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
      g_clear_error(&error);
      return -1;
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, gpointer("service"), gpointer("de.quorvel.Vistaro"));
    g_hash_table_insert(attributes, gpointer("account"), gpointer(account));
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
    int count = error ? -1 : int(g_list_length(items));
    g_clear_error(&error);
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return count;
  }

  std::unique_ptr<testsupport::PrivateKeyring> keyring_;
  std::unique_ptr<LibsecretStore> store_ = std::make_unique<LibsecretStore>();
};

TEST_F(LibsecretStoreTest, StoresReplacesAndRemovesItemsInTheKeyring) {
  EXPECT_EQ(runTask(store_->read("jwt")), std::nullopt);

  runTask(store_->save("jwt", "erstes Token"));
  runTask(store_->save("device_key.AB12", "Gerät AB12"));
  EXPECT_EQ(runTask(store_->read("jwt")), "erstes Token");

  runTask(store_->save("jwt", "zweites Token ü"));
  EXPECT_EQ(runTask(store_->read("jwt")), "zweites Token ü");
  EXPECT_EQ(itemsFor("jwt"), 1);  // replaced, not added

  runTask(store_->remove("jwt"));
  runTask(store_->remove("jwt"));  // nothing left: no error
  EXPECT_EQ(runTask(store_->read("jwt")), std::nullopt);
  EXPECT_EQ(itemsFor("jwt"), 0);
  EXPECT_EQ(runTask(store_->read("device_key.AB12")), "Gerät AB12");

  // A call whose task is cancelled ends with Cancelled, not with a keyring error.
  testsupport::Started<std::optional<std::string>> started(store_->read("device_key.AB12"));
  started.cancel();
  ASSERT_TRUE(started.runUntilDone());
  EXPECT_THROW(started.get(), async::Cancelled);
}

TEST_F(LibsecretStoreTest, ALockedKeyringFailsAtOnceInsteadOfPrompting) {
  runTask(store_->save("admin_pin", "salz:hash"));

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  GList* collections =
      g_list_append(nullptr, secret_collection_for_alias_sync(
                                 service, "default", SECRET_COLLECTION_NONE, nullptr, nullptr));
  ASSERT_NE(collections->data, nullptr);
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0)
      << (error ? error->message : "");
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  // The store declines the daemon's unlock prompt itself, so each call ends at once with an
  // error, well within the watchdog; nothing waits for a password dialog. Removing fails too:
  // the item stays in the locked keyring.
  for (auto call : {std::function<void()>([&] { runTask(store_->read("admin_pin")); }),
                    std::function<void()>([&] { runTask(store_->save("admin_pin", "neu")); }),
                    std::function<void()>([&] { runTask(store_->remove("admin_pin")); })}) {
    try {
      call();
      ADD_FAILURE() << "Aufruf trotz gesperrtem Schlüsselbund erfolgreich";
    } catch (const SecretStoreError& e) {
      EXPECT_STREQ(e.what(), "Schlüsselbund ist gesperrt");
      EXPECT_EQ(e.reason(), SecretStoreError::Reason::locked);
    }
  }
  EXPECT_EQ(itemsFor("admin_pin"), 1);
}

TEST_F(LibsecretStoreTest, ReadsAndSavesAgainAfterTheKeyringDaemonRestarted) {
  runTask(store_->save("jwt", "Token vor dem Neustart"));
  EXPECT_EQ(runTask(store_->read("jwt")), "Token vor dem Neustart");

  // The kept connection's session belongs to the daemon's previous run.
  keyring_->restart();
  EXPECT_EQ(runTask(store_->read("jwt")), "Token vor dem Neustart");

  keyring_->restart();
  runTask(store_->save("jwt", "Token nach dem Neustart"));
  keyring_->restart();
  runTask(store_->remove("device_key.AB12"));
  EXPECT_EQ(runTask(store_->read("jwt")), "Token nach dem Neustart");
}

TEST_F(LibsecretStoreTest, AKeyringThatDoesNotAnswerFailsAfterTheTimeOut) {
  struct Case {
    const char* what;
    bool connected;  // the store holds an open connection when the daemon stops
  };
  for (auto c : {Case{"neue Verbindung", false}, Case{"gehaltene Verbindung", true}}) {
    SCOPED_TRACE(c.what);
    LibsecretStore store(std::chrono::seconds(1));
    if (c.connected) runTask(store.save("jwt", "Token"));
    keyring_->pause();
    // On the clock the store's time-out runs on.
    auto start = async::clock().now();
    try {
      runTask(store.read("jwt"));
      ADD_FAILURE() << "Lesen trotz stehendem Schlüsselbund erfolgreich";
    } catch (const SecretStoreError& e) {
      EXPECT_EQ(e.reason(), SecretStoreError::Reason::noAnswer);
      EXPECT_STREQ(e.what(), "Schlüsselbund antwortet nicht (nach 1 s)");
    }
    auto waited = async::clock().now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(3));

    // Once the daemon answers again, so does the store.
    keyring_->resume();
    runTask(store.save("jwt", "Token"));
    EXPECT_EQ(runTask(store.read("jwt")), "Token");
  }
}

}  // namespace
