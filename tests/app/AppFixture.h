#pragma once

// The application state without a desktop: the fake server (real HTTP on loopback), secrets in
// memory, a display source the test fills, a kiosk that only keeps its state, player windows
// without web views, and every timer on a manual clock.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppState.h"
#include "async/Clock.h"
#include "async/Sleep.h"
#include "core/AdminPIN.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "platform/AutostartEntry.h"
#include "platform/MemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "playback/FakePlayers.h"
#include "playback/LocalVideos.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/ScannedDisplay.h"
#include "support/TempDir.h"

namespace testsupport {

// The kiosk controller's state without a desktop.
class FakeKiosk final : public app::KioskControl {
 public:
  struct State {
    bool active = false;
    bool cursorHidden = false;
    int activations = 0;
    int deactivations = 0;
    std::function<void()> onUnlockRequest;
  };
  explicit FakeKiosk(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void activate() override {
    if (state_->active) return;
    state_->active = true;
    state_->cursorHidden = true;
    ++state_->activations;
  }
  void deactivate() override {
    if (!state_->active) return;
    state_->active = false;
    state_->cursorHidden = false;
    ++state_->deactivations;
  }
  bool active() const override { return state_->active; }
  bool cursorHidden() const override { return state_->cursorHidden; }
  void showCursor() override { state_->cursorHidden = false; }
  void hideCursor() override { state_->cursorHidden = true; }
  void setOnUnlockRequest(std::function<void()> fn) override {
    state_->onUnlockRequest = std::move(fn);
  }

 private:
  std::shared_ptr<State> state_;
};

// A keyring that answers reads only after `delay` of the program's clock.
class SlowSecrets final : public platform::SecretStore {
 public:
  SlowSecrets(std::shared_ptr<platform::SecretStore> inner, async::Duration delay)
      : inner_(std::move(inner)), delay_(delay) {}
  async::Task<std::optional<std::string>> read(std::string account) override {
    co_await async::sleep(delay_);
    co_return co_await inner_->read(std::move(account));
  }
  async::Task<void> save(std::string account, std::string value) override {
    return inner_->save(std::move(account), std::move(value));
  }
  async::Task<void> remove(std::string account) override {
    return inner_->remove(std::move(account));
  }

 private:
  std::shared_ptr<platform::SecretStore> inner_;
  async::Duration delay_;
};

inline core::Assignment assignmentFor(const core::DisplayInfo& d, const std::string& id,
                                      const std::string& code, const std::string& name) {
  core::Assignment a;
  a.displayKey = d.key;
  a.fingerprint = {d.vendorID, d.modelID, d.serial, d.name, d.pixelWidth, d.pixelHeight, d.x, d.y};
  a.deviceID = id;
  a.deviceCode = code;
  a.name = name;
  return a;
}

class AppFixture : public ::testing::Test {
 protected:
  AppFixture()
      : scoped(clock),
        log(folder.path()),
        secrets(std::make_shared<platform::MemorySecretStore>()),
        keychain(secrets, log),
        defaults(folder / "einstellungen.ini"),
        videos(folder / "Seitenvideos"),
        kioskState(std::make_shared<FakeKiosk::State>()) {
    defaults.set("serverURL", server.base());
    defaults.set("playURL", server.base());
  }

  ~AppFixture() override {
    state.reset();
    async::drainMainLoop();
  }

  // Writes "config.json" as the state will read it.
  void saveConfig(const core::AppConfig& config) {
    core::ConfigStore(folder.path(), log).save(config);
  }
  void storeSecret(const std::string& item, const std::string& value) {
    EXPECT_TRUE(runTask(keychain.save(value, item)));
  }
  std::optional<std::string> secret(const std::string& item) {
    auto it = secrets->items().find(item);
    if (it == secrets->items().end()) return std::nullopt;
    return it->second;
  }
  void storePIN(const std::string& pin) { EXPECT_TRUE(runTask(core::setAdminPIN(keychain, pin))); }

  app::AppEnvironment environment() {
    app::AppEnvironment env;
    env.log = &log;
    env.defaults = &defaults;
    env.secrets = secrets;
    if (keyringDelay) env.secrets = std::make_shared<SlowSecrets>(secrets, *keyringDelay);
    if (secretStore) env.secrets = secretStore;
    env.folder = folder.path();
    env.videos = &videos;
    env.player = world.environment(log);
    env.watchNetwork = false;
    env.scanDisplays = [this](const std::optional<core::HardwareSnapshot>& snapshot) {
      scannedWith.push_back(snapshot);
      std::vector<core::DisplayService::Found> found;
      for (const auto& d : present) found.push_back({d, {}});
      return found;
    };
    env.displayNotices = core::DisplayWatcher::Source::none;
    env.hardwareSnapshot = [this]() -> async::Task<std::optional<core::HardwareSnapshot>> {
      ++snapshotsTaken;
      co_return hardware;
    };
    env.loadRoot = folder / "load";
    env.kiosk = std::make_unique<FakeKiosk>(kioskState);
    env.identifyCard = [this](const core::IdentifyOverlay::Entry& e) {
      cards.push_back(e.number);
      return std::make_unique<core::IdentifyOverlay::Card>();
    };
    env.autostartEnabled = [this] {
      return autostartEntry ? platform::autostartEnabled(*autostartEntry) : autostart;
    };
    env.setAutostart = [this](bool on) -> std::optional<std::string> {
      if (autostartError) return autostartError;
      if (autostartEntry) {
        try {
          platform::setAutostartEntry(on, "/usr/bin/vistaro", *autostartEntry);
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      }
      autostart = on;
      return std::nullopt;
    };
    env.openAddress = [this](const std::string& address) { opened.push_back(address); };
    env.api.timeoutScale = 0.05;
    env.version = "1.2.3";
    return env;
  }

  app::AppState& make() {
    state = std::make_unique<app::AppState>(environment());
    return *state;
  }
  // Made and started, once the start-up's keyring read and session check have ended.
  app::AppState& started() {
    make();
    state->start();
    EXPECT_TRUE(runLoopUntil([this] {
      return state->keyringRead() && state->session().auth.get() != app::AppState::Auth::unknown;
    }));
    settle();
    return *state;
  }

  // Lets the main loop and the fake server answer what is pending: at least `quiet` of real
  // time, and on until the main loop has nothing left to do, however slowly a busy machine
  // runs it. A test that expects something waits for it with `runLoopUntil`.
  void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(60)) {
    auto end = std::chrono::steady_clock::now() + quiet;
    while (std::chrono::steady_clock::now() < end) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
    }
    runLoopUntil([] { return !g_main_context_pending(nullptr); });
  }

  // Runs the main loop until nothing but timers is left: the fake server answers in the same
  // loop, so a quiet loop means no exchange is under way (at most 5 s, real time).
  void quiet() {
    int idle = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (idle < 40 && std::chrono::steady_clock::now() < deadline) {
      if (g_main_context_iteration(nullptr, FALSE)) {
        idle = 0;
      } else {
        ++idle;
        g_usleep(500);
      }
    }
  }

  template <class T>
  T run(async::Task<T> task) {
    return runTask(std::move(task));
  }

  int logged(const std::string& part) { return logCount(log, part); }

  async::ManualClock clock;
  async::ScopedClock scoped;
  TempDir folder;
  core::Log log;
  FakeServer server;
  std::shared_ptr<platform::MemorySecretStore> secrets;
  core::Keychain keychain;
  platform::UserDefaults defaults;
  playback::LocalVideos videos;
  FakeWorld world;
  std::shared_ptr<FakeKiosk::State> kioskState;
  std::vector<core::DisplayInfo> present;
  // What the hardware probe finds; none: the device tree cannot be read.
  std::optional<core::HardwareSnapshot> hardware = core::HardwareSnapshot{};
  int snapshotsTaken = 0;
  std::vector<std::optional<core::HardwareSnapshot>> scannedWith;
  std::vector<int> cards;
  std::vector<std::string> opened;
  std::optional<async::Duration> keyringDelay;
  std::shared_ptr<platform::SecretStore> secretStore;  // in place of `secrets` when set
  bool autostart = false;
  // When set, the start at login is the real desktop entry written at this path.
  std::optional<std::filesystem::path> autostartEntry;
  std::optional<std::string> autostartError;
  std::unique_ptr<app::AppState> state;
};

}  // namespace testsupport
