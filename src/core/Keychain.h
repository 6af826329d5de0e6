#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/Task.h"
#include "core/Log.h"
#include "platform/SecretStore.h"

namespace core {

// The application's secrets by name: the sign-in token, the admin PIN record and one device
// key per screen. Reading never fails (a missing item, a locked or missing keyring read as
// none); a failed save is logged and reported to the caller. Main thread. A task may outlive
// the Keychain object; the log must outlive the tasks (the shared log lives forever).
class Keychain {
 public:
  static constexpr const char* kToken = "jwt";
  static constexpr const char* kAdminPIN = "admin_pin";
  // "device_key." followed by the screen's device code.
  static std::string deviceKey(std::string_view deviceCode);

  explicit Keychain(std::shared_ptr<platform::SecretStore> store, Log& log = Log::shared());

  async::Task<std::optional<std::string>> read(std::string account) const;
  // Replaces the item in one step; on failure the earlier value stays and false comes back.
  async::Task<bool> save(std::string value, std::string account) const;
  // A missing item is no error; failures are ignored.
  async::Task<void> remove(std::string account) const;

 private:
  std::shared_ptr<platform::SecretStore> store_;
  Log* log_;
};

}  // namespace core
