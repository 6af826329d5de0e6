/*
 * Wraps the secret store's calls in tasks that turn a SecretStoreError into a plain result: none,
 * an `unreadable` flag or false. Each public method hands the store, the shared state and the log
 * pointer to a free coroutine, which awaits the store and reports failures through noteFailure. A
 * successful call clears the flag that keeps the no-answer warning from repeating.
 */
#include "core/Keychain.h"

#include "async/Join.h"

namespace core {

using platform::SecretStoreError;

struct Keychain::State {
  bool hungLogged = false;  // a keyring that does not answer was logged; reset by an answer
};

namespace {

using Store = std::shared_ptr<platform::SecretStore>;
using State = std::shared_ptr<Keychain::State>;

// A keyring that does not answer is logged once, not at every call, until it answers again.
void noteFailure(const State& state, Log* log, const SecretStoreError& e) {
  if (e.reason() != SecretStoreError::Reason::noAnswer || state->hungLogged) return;
  state->hungLogged = true;
  log->warn(std::string(e.what()) +
            "; Anmeldung, PIN und Geräteschlüssel gelten bis zu seiner Antwort als nicht "
            "vorhanden");
}

// A free function with parameters by value: the coroutine frame keeps its own store and state, so
// the task still runs after the Keychain that started it is gone. Only the log is held by bare
// pointer.
async::Task<Keychain::Lookup> lookupIn(Store store, State state, Log* log, std::string account) {
  try {
    auto value = co_await store->read(std::move(account));
    state->hungLogged = false;
    co_return Keychain::Lookup{std::move(value), false};
  } catch (const SecretStoreError& e) {
    noteFailure(state, log, e);
    co_return Keychain::Lookup{std::nullopt, true};
  }
}

async::Task<std::optional<std::string>> readFrom(Store store, State state, Log* log,
                                                 std::string account) {
  // Drops `unreadable`, so a missing item and a failed read look the same here.
  co_return (co_await lookupIn(std::move(store), std::move(state), log, std::move(account))).value;
}

async::Task<bool> saveTo(Store store, State state, Log* log, std::string value,
                         std::string account) {
  try {
    co_await store->save(std::move(account), std::move(value));
    state->hungLogged = false;
    co_return true;
  } catch (const SecretStoreError& e) {
    // May warn about the silent keyring once; the error below is logged for every failed save.
    noteFailure(state, log, e);
    // The keyring's own message: its error numbers come from several families and say
    // nothing on their own.
    log->error(std::string("Schlüsselbund: Zugangsdaten konnten nicht gespeichert werden (") +
               e.what() + ")");
    co_return false;
  }
}

async::Task<bool> removeFrom(Store store, State state, Log* log, std::string account) {
  try {
    co_await store->remove(std::move(account));
    state->hungLogged = false;
    co_return true;
  } catch (const SecretStoreError& e) {
    // A locked keyring leaves no log line here, only the false result; noteFailure logs nothing
    // but a missing answer.
    noteFailure(state, log, e);
    co_return false;
  }
}

async::Task<void> readInto(Keychain keychain, std::string account,
                           std::optional<std::string>& out) {
  out = co_await keychain.read(std::move(account));
}

async::Task<Keychain::Values> readAllFrom(Keychain keychain, std::vector<std::string> accounts) {
  Keychain::Values values;
  // Creates every key with none before any read starts. An account named twice gives one entry and
  // one read.
  for (const auto& account : accounts) values[account];
  async::TaskGroup<> group;
  // The map's nodes stay where they are while the reads fill them.
  for (auto& [account, value] : values) group.add(readInto(keychain, account, value));
  // The reads write into `values` by reference, so it must not be returned before all have
  // finished.
  co_await group.wait();
  co_return values;
}

}  // namespace

std::string Keychain::deviceKey(std::string_view deviceCode) {
  return "device_key." + std::string(deviceCode);
}

Keychain::Keychain(std::shared_ptr<platform::SecretStore> store, Log& log)
    : store_(std::move(store)), log_(&log), state_(std::make_shared<State>()) {}

async::Task<std::optional<std::string>> Keychain::read(std::string account) const {
  return readFrom(store_, state_, log_, std::move(account));
}

async::Task<Keychain::Lookup> Keychain::lookup(std::string account) const {
  return lookupIn(store_, state_, log_, std::move(account));
}

async::Task<Keychain::Values> Keychain::readAll(std::vector<std::string> accounts) const {
  // The copy shares the state: if five reads time out, the first logs the warning and the other
  // four stay quiet.
  return readAllFrom(*this, std::move(accounts));
}

async::Task<bool> Keychain::save(std::string value, std::string account) const {
  return saveTo(store_, state_, log_, std::move(value), std::move(account));
}

async::Task<bool> Keychain::remove(std::string account) const {
  return removeFrom(store_, state_, log_, std::move(account));
}

}  // namespace core
