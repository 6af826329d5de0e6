#pragma once

#include <map>
#include <memory>

#include "platform/SecretStore.h"

namespace platform {

// Secrets held in memory, for tests. `failWith` makes every call fail (like a locked keyring,
// unless another reason is given) until it is cleared; a failed save keeps the earlier value, as
// the real keyring does.
class MemorySecretStore final : public SecretStore {
 public:
  MemorySecretStore();

  async::Task<std::optional<std::string>> read(std::string account) override;
  async::Task<void> save(std::string account, std::string value) override;
  async::Task<void> remove(std::string account) override;

  void failWith(std::optional<int> code,
                SecretStoreError::Reason reason = SecretStoreError::Reason::locked) {
    state_->failure = code;
    state_->reason = reason;
  }
  // What is stored right now, for checks.
  const std::map<std::string, std::string>& items() const { return state_->items; }

 private:
  struct State {
    std::map<std::string, std::string> items;
    std::optional<int> failure;
    SecretStoreError::Reason reason = SecretStoreError::Reason::locked;
    void check() const;
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform
