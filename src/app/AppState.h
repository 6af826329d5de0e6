#pragma once

// app: the application core, upper half: the one application state that owns every service
// and drives them, and (with the desktop shell) kiosk, autostart, the application and its
// menus. Includes the services (pagevideo/service, models3d, diagnostics) and everything below
// them; never ui/.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/ChecksState.h"
#include "app/DisplaysState.h"
#include "app/KioskControl.h"
#include "app/KioskState.h"
#include "app/ScreensState.h"
#include "app/SessionState.h"
#include "app/StateParts.h"
#include "async/Clock.h"
#include "async/Event.h"
#include "async/Published.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "async/Timer.h"
#include "core/AppConfig.h"
#include "core/ConfigStore.h"
#include "core/IdentifyOverlay.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "core/SystemLoad.h"
#include "models3d/ModelService.h"
#include "pagevideo/render/PageThumbnails.h"
#include "pagevideo/service/PageVideoService.h"
#include "playback/PlayerManager.h"
#include "server/APIClient.h"

namespace app {

// The one observable state of the application. It owns every long-lived service and a few
// parts, each with its published fields and operations: the session and the account's data,
// the displays and their players, the account's screens on this computer, the kiosk and the
// system check; it wires them to the services and to one another. Itself it holds the
// configuration with its settings and what the management window shows. The views read and
// set the published fields and call the operations; the services reach the state only
// through closures that hold it weakly. Main thread only.
class AppState {
 public:
  enum class Route { displays, diagnostics, settings };
  using Auth = SessionState::Auth;

  static constexpr auto kRemoteInterval = std::chrono::seconds(30);
  static constexpr auto kRemoteTolerance = std::chrono::seconds(5);
  static constexpr auto kLoadInterval = std::chrono::seconds(60);
  static constexpr auto kLoadTolerance = std::chrono::seconds(10);
  static constexpr auto kKioskDelay = std::chrono::milliseconds(1500);
  // How long the first player windows wait for the start-up read of the keyring before they
  // open without their device keys.
  static constexpr auto kKeyringWait = std::chrono::seconds(2);

  // Builds the state and every service from `env` (whose desktop parts it takes over);
  // reads "config.json" and the server addresses. Starts nothing but the player manager's
  // probe and the kiosk's hot key: `start` does the rest.
  explicit AppState(AppEnvironment env);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // ---- Published fields (the views read and set them) ----
  async::Published<core::AppConfig> config;
  async::Published<Route> route{Route::displays};
  async::Published<bool> autostartOn{false};
  async::Published<std::optional<std::string>> notice;
  async::Published<std::vector<core::Log::Entry>> logEntries;
  async::Published<int> wizardStep{0};
  // The page pictures in memory, by their thumbnail key; announced after every picture that
  // arrived. A view that misses one asks `thumbnails()` for it.
  async::Published<std::map<std::string, pagevideo::PageThumbnails::Picture>> pagePictures;

  // Set by the application before `start`: open and close the management window.
  std::function<void()> openMainWindow;
  std::function<void()> closeMainWindow;

  // ---- The parts ----
  SessionState& session() { return *session_; }
  const SessionState& session() const { return *session_; }
  DisplaysState& displays() { return *displays_; }
  const DisplaysState& displays() const { return *displays_; }
  ScreensState& screens() { return *screens_; }
  const ScreensState& screens() const { return *screens_; }
  KioskState& kiosk() { return *kiosk_; }
  const KioskState& kiosk() const { return *kiosk_; }
  ChecksState& checks() { return *checks_; }
  const ChecksState& checks() const { return *checks_; }

  // ---- Start-up ----
  // Connects the services and sets the application running (once, after construction).
  void start();
  // The unlock hot key, a reopened application and a refused quit: the unlock panel while the
  // kiosk is active, else the management window.
  void showManager();

  // ---- Settings ----
  // Switches the login item on a worker and publishes the state read back from it; a failure
  // goes to `notice`.
  async::Task<void> setAutostart(bool on);
  // Marks the setup as done or to be run again; publishes and saves the configuration.
  void setSetupDone(bool done);
  void setRenderVideos(bool value);
  void setRender4K(bool value);
  void setRenderOnBattery(bool value);
  void setRenderModels(bool value);
  void applyRenderSettings();

  // Runs an operation (or any task that uses the state) as a root task the state owns: it is
  // cancelled when the state goes, so it never resumes into a state that is gone. Views and
  // menus start the asynchronous operations this way.
  void own(async::Task<void> task);

  // ---- Services and addresses ----
  server::APIClient& api() { return *api_; }
  playback::PlayerManager& players() { return *players_; }
  KioskControl& kioskControl() { return *kioskControl_; }
  core::IdentifyOverlay& identifyOverlay() { return *identifyOverlay_; }
  pagevideo::PageThumbnails& thumbnails() { return *thumbnails_; }
  pagevideo::PageVideoService& pageVideos() { return *pageVideos_; }
  models3d::ModelService& models() { return *models_; }
  core::ConfigStore& store() { return *store_; }
  core::Keychain& keychain() { return keychain_; }
  core::Log& log() { return *log_; }
  const std::string& playBase() const { return session_->playBase(); }
  const std::string& serverBase() const { return api_->base(); }
  // The start-up read of the keyring has answered (token, PIN and device keys applied).
  bool keyringRead() const { return keyringRead_; }

 private:
  using Weak = std::weak_ptr<AppState*>;
  Weak weak() const { return alive_; }
  // Changes the configuration, publishes it and saves it.
  void changeConfig(const std::function<void(core::AppConfig&)>& change);
  // Builds the parts once the services are there, and wires them to one another.
  void makeParts();
  async::Task<void> readKeyring();
  async::Task<void> autoStartKiosk();
  // Switches the login item to `change` (if given) and reads its state back on a worker, then
  // publishes it unless a newer read has begun meanwhile.
  async::Task<void> readAutostart(std::optional<bool> change);

  AppEnvironment env_;
  core::Log* log_;
  core::Keychain keychain_;
  std::shared_ptr<AppState*> alive_;

  // Services, created once in this order.
  std::unique_ptr<playback::PlayerManager> players_;
  std::unique_ptr<KioskControl> kioskControl_;
  std::unique_ptr<core::IdentifyOverlay> identifyOverlay_;
  std::unique_ptr<core::SystemLoad> systemLoad_;
  std::unique_ptr<pagevideo::PageThumbnails> thumbnails_;
  std::unique_ptr<core::ConfigStore> store_;
  std::unique_ptr<server::APIClient> api_;
  std::unique_ptr<pagevideo::PageVideoService> pageVideos_;
  std::unique_ptr<models3d::ModelService> models_;

  // The parts, made after the services in this order.
  std::unique_ptr<StateParts> parts_;
  std::unique_ptr<SessionState> session_;
  std::unique_ptr<DisplaysState> displays_;
  std::unique_ptr<ScreensState> screens_;
  std::unique_ptr<KioskState> kiosk_;
  std::unique_ptr<ChecksState> checks_;

  std::unique_ptr<core::DisplayWatcher> watcher_;
  std::uint64_t autostartReads_ = 0;  // the newest read of the login item publishes
  bool keyringRead_ = false;
  async::Event keyringDone_;

  async::RepeatingTimer remoteTimer_;
  async::RepeatingTimer loadTimer_;
  async::WorkItem kioskStart_;
  std::vector<async::ScopedTask> tasks_;  // last: destroyed first
};

}  // namespace app
