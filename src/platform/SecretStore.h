#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "async/Task.h"

namespace platform {

// A failed keyring operation, with the keyring's error code and message kept for the log.
class SecretStoreError : public std::runtime_error {
 public:
  enum class Reason {
    failed,    // any other failure
    locked,    // the keyring is locked (unlocking would need someone at the screen)
    noAnswer,  // the keyring service did not answer within the store's time-out
  };

  SecretStoreError(int code, const std::string& message, Reason reason = Reason::failed)
      : std::runtime_error(message), code_(code), reason_(reason) {}
  int code() const { return code_; }
  Reason reason() const { return reason_; }

 private:
  int code_;
  Reason reason_;
};

// Secrets of the application, one text value per account name, kept out of every file. The
// real store is the Secret Service keyring (LibsecretStore); tests use MemorySecretStore.
// Calls run on the main thread and never block it; they throw SecretStoreError on failure
// and async::Cancelled when their task is cancelled.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The value stored under `account`, or none when there is no such item.
  virtual async::Task<std::optional<std::string>> read(std::string account) = 0;
  // Stores `value` under `account`, replacing an earlier value in one step: when it fails,
  // the earlier value is still there.
  virtual async::Task<void> save(std::string account, std::string value) = 0;
  // Removes the item; a missing item is no error, an item that stays (a locked keyring) is.
  virtual async::Task<void> remove(std::string account) = 0;
};

}  // namespace platform
