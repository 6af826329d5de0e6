#pragma once

#include <memory>

#include "platform/SecretStore.h"

namespace platform {

// The secrets in the user's Secret Service keyring (GNOME Keyring, KWallet ...), through
// libsecret: generic items with the attributes service = the application id and account =
// the item's name, in the default collection. Asynchronous on the main loop. It never
// prompts: when the keyring is locked or has to be created, the call fails instead of asking
// someone who is not in front of an unattended player.
class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore();
  ~LibsecretStore() override;

  async::Task<std::optional<std::string>> read(std::string account) override;
  async::Task<void> save(std::string account, std::string value) override;
  async::Task<void> remove(std::string account) override;

  struct Connection;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace platform
