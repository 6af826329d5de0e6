#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/Event.h"
#include "platform/MemorySecretStore.h"

namespace testsupport {

// A keyring for tests that counts every call and, while silent, never answers: each call
// waits until `answer()` (or until its task is cancelled), then does what a MemorySecretStore
// does. Nothing that draws may wait for it.
class SilentSecrets final : public platform::SecretStore {
 public:
  explicit SilentSecrets(bool silent = true)
      : state_(std::make_shared<State>()), inner_(std::make_shared<platform::MemorySecretStore>()) {
    state_->silent = silent;
  }

  async::Task<std::optional<std::string>> read(std::string account) override {
    ++state_->reads;
    return readAfter(state_, inner_, std::move(account));
  }
  async::Task<void> save(std::string account, std::string value) override {
    ++state_->writes;
    return saveAfter(state_, inner_, std::move(account), std::move(value));
  }
  async::Task<void> remove(std::string account) override {
    ++state_->writes;
    return removeAfter(state_, inner_, std::move(account));
  }

  // From now on calls answer, and every waiting call goes on.
  void answer() {
    state_->silent = false;
    state_->answered.set();
  }
  int reads() const { return state_->reads; }
  int writes() const { return state_->writes; }
  // The secrets behind it (to fill in before a test).
  platform::MemorySecretStore& inner() { return *inner_; }

 private:
  struct State {
    bool silent = true;
    int reads = 0;
    int writes = 0;
    async::Event answered;
  };
  using Inner = std::shared_ptr<platform::MemorySecretStore>;

  static async::Task<void> waitForAnswer(std::shared_ptr<State> s) {
    if (s->silent) co_await s->answered.wait();
  }
  static async::Task<std::optional<std::string>> readAfter(std::shared_ptr<State> s, Inner inner,
                                                           std::string account) {
    co_await waitForAnswer(s);
    co_return co_await inner->read(std::move(account));
  }
  static async::Task<void> saveAfter(std::shared_ptr<State> s, Inner inner, std::string account,
                                     std::string value) {
    co_await waitForAnswer(s);
    co_await inner->save(std::move(account), std::move(value));
  }
  static async::Task<void> removeAfter(std::shared_ptr<State> s, Inner inner, std::string account) {
    co_await waitForAnswer(s);
    co_await inner->remove(std::move(account));
  }

  std::shared_ptr<State> state_;
  Inner inner_;
};

}  // namespace testsupport
