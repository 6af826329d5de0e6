#include "core/Keychain.h"

namespace core {

namespace {

using Store = std::shared_ptr<platform::SecretStore>;

async::Task<std::optional<std::string>> readFrom(Store store, std::string account) {
  try {
    co_return co_await store->read(std::move(account));
  } catch (const platform::SecretStoreError&) {
    co_return std::nullopt;
  }
}

async::Task<bool> saveTo(Store store, Log* log, std::string value, std::string account) {
  try {
    co_await store->save(std::move(account), std::move(value));
    co_return true;
  } catch (const platform::SecretStoreError& e) {
    log->error("Schlüsselbund: Zugangsdaten konnten nicht gespeichert werden (" +
               std::to_string(e.code()) + ")");
    co_return false;
  }
}

async::Task<void> removeFrom(Store store, std::string account) {
  try {
    co_await store->remove(std::move(account));
  } catch (const platform::SecretStoreError&) {
  }
}

}  // namespace

std::string Keychain::deviceKey(std::string_view deviceCode) {
  return "device_key." + std::string(deviceCode);
}

Keychain::Keychain(std::shared_ptr<platform::SecretStore> store, Log& log)
    : store_(std::move(store)), log_(&log) {}

async::Task<std::optional<std::string>> Keychain::read(std::string account) const {
  return readFrom(store_, std::move(account));
}

async::Task<bool> Keychain::save(std::string value, std::string account) const {
  return saveTo(store_, log_, std::move(value), std::move(account));
}

async::Task<void> Keychain::remove(std::string account) const {
  return removeFrom(store_, std::move(account));
}

}  // namespace core
