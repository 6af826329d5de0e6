#pragma once

#include <chrono>
#include <memory>

#include "platform/SecretStore.h"

namespace platform {

// The secrets in the user's Secret Service keyring (GNOME Keyring, KWallet ...), through
// libsecret: generic items with the attributes service = the application id and account =
// the item's name, in the default collection. Asynchronous on the main loop. It never
// prompts: when the keyring is locked or has to be created, the call fails instead of asking
// someone who is not in front of an unattended player.
//
// Each call is bounded by `timeout`, from opening the connection to the answer: a service
// that owns its bus name but does not answer fails the call as SecretStoreError::noAnswer
// (libsecret's own D-Bus time-out would be 25 s per message, twice that from a fresh
// process). The default is long enough for a slow but working keyring.
class LibsecretStore final : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{25'000};

  explicit LibsecretStore(std::chrono::milliseconds timeout = kDefaultTimeout);
  ~LibsecretStore() override;

  async::Task<std::optional<std::string>> read(std::string account) override;
  async::Task<void> save(std::string account, std::string value) override;
  async::Task<void> remove(std::string account) override;

  struct Connection;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace platform
