/*
 * Keeps the secrets in a map inside a State that each returned task shares, so a task can outlive
 * the store. Every task calls check first, which throws the failure set by failWith, and touches
 * the map only afterwards.
 */
#include "platform/MemorySecretStore.h"

namespace platform {

void MemorySecretStore::State::check() const {
  if (!failure) return;
  switch (reason) {
    case SecretStoreError::Reason::locked:
      throw SecretStoreError(*failure, "Schlüsselbund ist gesperrt", reason);
    case SecretStoreError::Reason::noAnswer:
      throw SecretStoreError(*failure, "Schlüsselbund antwortet nicht (nach 1 s)", reason);
    case SecretStoreError::Reason::failed:
      break;
  }
  throw SecretStoreError(*failure, "Schlüsselbund nicht verfügbar", reason);
}

MemorySecretStore::MemorySecretStore() : state_(std::make_shared<State>()) {}

async::Task<std::optional<std::string>> MemorySecretStore::read(std::string account) {
  // The work happens when the task runs, like every call of the real store.
  return
      [](std::shared_ptr<State> s, std::string account) -> async::Task<std::optional<std::string>> {
        // Checked when the task runs, so a failWith made after read() returned still counts.
        s->check();
        auto it = s->items.find(account);
        if (it == s->items.end()) co_return std::nullopt;
        co_return it->second;
      }(state_, std::move(account));
}

async::Task<void> MemorySecretStore::save(std::string account, std::string value) {
  // State and strings go in as parameters, which the coroutine frame keeps; captures would die
  // with the temporary lambda when this statement ends.
  return [](std::shared_ptr<State> s, std::string account, std::string value) -> async::Task<void> {
    s->check();
    s->items[account] = std::move(value);
    co_return;
  }(state_, std::move(account), std::move(value));
}

async::Task<void> MemorySecretStore::remove(std::string account) {
  return [](std::shared_ptr<State> s, std::string account) -> async::Task<void> {
    s->check();
    // Erasing an unknown account changes nothing and is no failure.
    s->items.erase(account);
    co_return;
  }(state_, std::move(account));
}

}  // namespace platform
