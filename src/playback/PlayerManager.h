#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/Event.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "async/Timer.h"
#include "core/AppConfig.h"
#include "core/Keychain.h"
#include "platform/NetworkWatch.h"
#include "playback/PlayerWindow.h"

namespace playback {

// What the player manager works with besides the windows' own environment.
struct PlayerManagerEnvironment {
  PlayerEnvironment player;
  core::Keychain* keychain = nullptr;       // the screens' device keys
  std::filesystem::path websiteData;        // the per-screen website data folders
  std::function<std::string()> videosJSON;  // the local videos as the pages get them
  // Keeps the displays awake while the returned object lives; null when it cannot.
  std::function<std::shared_ptr<void>()> keepDisplaysAwake;
  bool watchNetwork = true;  // follow GIO's network monitor
};

// Owns every player window: at most one per screen (device ID), each on the display of its
// assignment. Opens new windows one at a time 0.8 s apart, closes, moves and restarts the
// others when the targets change, probes running web players every 20 s
// (and watches their web processes grow), restarts failed ones
// when the network returns, passes local video changes on, reloads all in a staggered way,
// collects smoothness samples and keeps the displays awake while any window is open.
// Main thread only; every closure it hands out holds it weakly.
class PlayerManager {
 public:
  // One wanted player: the saved assignment and the player page address.
  struct Target {
    core::Assignment assignment;
    std::string url;
    bool operator==(const Target&) const = default;
  };

  static constexpr auto kOpenInterval = std::chrono::milliseconds(800);
  static constexpr auto kReloadInterval = std::chrono::milliseconds(1500);
  static constexpr auto kProbeInterval = std::chrono::seconds(20);
  static constexpr auto kProbeTolerance = std::chrono::seconds(5);

  explicit PlayerManager(PlayerManagerEnvironment env);
  ~PlayerManager();
  PlayerManager(const PlayerManager&) = delete;
  PlayerManager& operator=(const PlayerManager&) = delete;

  // Makes the windows match `targets` on the present `screens` (by display key).
  void applyTargets(const std::vector<Target>& targets,
                    const std::map<std::string, PlayerScreen>& screens);
  // The status of the screen's window; a fresh status when it has none.
  PlayerStatus status(const std::string& deviceID) const;
  // Every window's frame pacing over `ms`, measured at the same time, in finish order.
  async::Task<std::vector<Smoothness>> smoothness(int ms);
  void pushLocalVideos();
  // Reloads every window, in device-code order, 1.5 s apart (the first at once).
  void reloadAll(const std::string& reason);
  // Removes the screen's website data (only for a device ID that is a UUID).
  void removeWebsiteData(const std::string& deviceID);
  // Sets the level of every open window and of windows opened later.
  void setKiosk(bool kiosk);

  // Start-up: the owner reads every device key in one go (a keyring that hangs then costs one
  // time-out for all). Until `provideDeviceKeys` comes, a window waits for it at most `wait`
  // and then opens without its key.
  void awaitDeviceKeys(async::Duration wait);
  // The keys of that read, by device code; each is used once. Windows that opened without
  // their key meanwhile open again, unless the read found none for them. Later opens read the
  // keychain as before.
  void provideDeviceKeys(std::map<std::string, std::optional<std::string>> keysByCode);

  void probe();
  void networkChanged(bool online);

  const std::map<std::string, std::shared_ptr<PlayerWindow>>& windows() const { return windows_; }
  std::shared_ptr<PlayerWindow> window(const std::string& deviceID) const;
  bool keepingAwake() const { return static_cast<bool>(awake_); }
  bool networkOnline() const { return networkOnline_; }
  void setAPIBase(std::string base) { apiBase_ = std::move(base); }
  void setOnChange(std::function<void()> fn) { onChange_ = std::move(fn); }

 private:
  void openPlayer();
  async::Task<void> openTask(Target target, PlayerScreen screen);
  void keepAwake();
  void changed();
  core::Log& log() const;

  PlayerManagerEnvironment env_;
  std::map<std::string, std::shared_ptr<PlayerWindow>> windows_;
  std::deque<std::pair<Target, PlayerScreen>> queue_;
  std::map<std::string, Target> wanted_;
  std::map<std::string, PlayerScreen> screens_;
  bool opening_ = false;
  // Start-up keys: awaited while `keysEvent_` is set, then handed out once per code.
  std::shared_ptr<async::Event> keysEvent_;
  async::Duration keysWait_{};
  std::map<std::string, std::optional<std::string>> startupKeys_;
  std::set<std::string> openedWithoutKey_;  // device IDs
  std::vector<Target> targets_;
  bool networkOnline_ = true;
  bool kiosk_ = false;
  std::string apiBase_;
  std::function<void()> onChange_;
  std::shared_ptr<void> awake_;
  std::shared_ptr<PlayerManager*> alive_;

  std::unique_ptr<platform::NetworkWatch> network_;
  async::RepeatingTimer probeTimer_;
  async::WorkItem nextOpen_;
  std::vector<std::unique_ptr<async::WorkItem>> reloads_;
  async::ScopedTask openTask_;
};

}  // namespace playback
