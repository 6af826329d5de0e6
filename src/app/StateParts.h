#pragma once

#include <functional>
#include <memory>

#include "async/Published.h"
#include "async/Task.h"
#include "core/AppConfig.h"
#include "core/ConfigStore.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "playback/PlayerManager.h"
#include "server/APIClient.h"

namespace app {

// What the application state's parts share: the configuration and the services the state
// owns, and its task owner. The state builds it once and outlives every part. Main thread only.
struct StateParts {
  core::Log& log;
  async::Published<core::AppConfig>& config;
  core::ConfigStore& store;
  core::Keychain& keychain;
  server::APIClient& api;
  playback::PlayerManager& players;
  // Runs a task as a root task the state owns: cancelled when the state goes.
  std::function<void(async::Task<void>)> own;
  // The state's own weak handle: a part's weak handles share it, so they all expire at once
  // when the state begins to go.
  std::weak_ptr<const void> alive;

  // Changes the configuration, publishes it and saves it.
  void changeConfig(const std::function<void(core::AppConfig&)>& change) {
    auto next = config.get();
    change(next);
    config.set(next);
    store.save(next);
  }
};

// A weak handle on a part of the state that expires with the state's own handle.
template <class Part>
std::weak_ptr<Part*> weakPart(const StateParts& parts, Part** self) {
  return std::shared_ptr<Part*>(parts.alive.lock(), self);
}

}  // namespace app
