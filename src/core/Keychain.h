#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/Task.h"
#include "core/Log.h"
#include "platform/SecretStore.h"

namespace core {

// The application's secrets by name: the sign-in token, the admin PIN record and one device
// key per screen. Reading never fails (a missing item, a locked, missing or unanswering
// keyring read as none); a failed save is logged and reported to the caller. A keyring that
// does not answer within the store's time-out is logged once as a warning, until it answers
// again. Main thread; no call blocks the main loop. A task may outlive the Keychain object;
// the log must outlive the tasks (the shared log lives forever). Copies share their state.
class Keychain {
 public:
  static constexpr const char* kToken = "jwt";
  static constexpr const char* kAdminPIN = "admin_pin";
  // "device_key." followed by the screen's device code.
  static std::string deviceKey(std::string_view deviceCode);

  using Values = std::map<std::string, std::optional<std::string>>;
  struct State;

  explicit Keychain(std::shared_ptr<platform::SecretStore> store, Log& log = Log::shared());

  async::Task<std::optional<std::string>> read(std::string account) const;
  // A read that tells a missing item from a keyring that could not be read (locked, not
  // answering or failing): then `unreadable` is set and `value` is none.
  struct Lookup {
    std::optional<std::string> value;
    bool unreadable = false;
  };
  async::Task<Lookup> lookup(std::string account) const;
  // Reads several items side by side and gives every one of them (none where missing or
  // unreadable). For the start-up, which runs it in the background: a keyring that does not
  // answer then costs one time-out for all items, not one per item.
  async::Task<Values> readAll(std::vector<std::string> accounts) const;
  // Replaces the item in one step; on failure the earlier value stays and false comes back.
  async::Task<bool> save(std::string value, std::string account) const;
  // True when the item is gone (also when there was none); false when it could not be
  // removed, as in a locked keyring, where it stays.
  async::Task<bool> remove(std::string account) const;

 private:
  std::shared_ptr<platform::SecretStore> store_;
  Log* log_;
  std::shared_ptr<State> state_;
};

}  // namespace core
