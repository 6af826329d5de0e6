#pragma once

// app: the application core, upper half: the one application state that owns every service
// and drives them, and (with the desktop shell) kiosk, autostart, the application and its
// menus. Includes the services (pagevideo/service, models3d, diagnostics) and everything below
// them; never ui/.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/KioskControl.h"
#include "async/Clock.h"
#include "async/Event.h"
#include "async/Published.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "async/Timer.h"
#include "core/AppConfig.h"
#include "core/ConfigStore.h"
#include "core/DisplayInfo.h"
#include "core/DisplayWatcher.h"
#include "core/HardwareSnapshot.h"
#include "core/IdentifyOverlay.h"
#include "core/Keychain.h"
#include "core/LoadSample.h"
#include "core/Log.h"
#include "core/SystemLoad.h"
#include "diagnostics/CheckRows.h"
#include "models3d/ModelService.h"
#include "pagevideo/render/PageThumbnails.h"
#include "pagevideo/service/PageVideoService.h"
#include "playback/PlayerManager.h"
#include "server/APIClient.h"

namespace app {

// The one observable state of the application: the configuration, the session and the
// account's data, the displays and the players, the load, the kiosk and what the management
// window shows. It owns every long-lived service and wires them to one another. The views
// read and set the published fields and call the operations; the services reach the state
// only through closures that hold it weakly. Main thread only.
class AppState {
 public:
  enum class Route { displays, diagnostics, settings };
  enum class Auth { unknown, signedOut, signedIn, expired };

  static constexpr auto kRemoteInterval = std::chrono::seconds(30);
  static constexpr auto kRemoteTolerance = std::chrono::seconds(5);
  static constexpr auto kLoadInterval = std::chrono::seconds(60);
  static constexpr auto kLoadTolerance = std::chrono::seconds(10);
  static constexpr auto kKioskDelay = std::chrono::milliseconds(1500);
  static constexpr auto kSequenceInterval = std::chrono::seconds(20);
  static constexpr auto kReliefInterval = std::chrono::hours(1);
  // The first block after five wrong PINs; each further five double it, up to the longest.
  static constexpr auto kUnlockBlock = std::chrono::seconds(60);
  static constexpr auto kUnlockBlockMax = std::chrono::hours(1);
  static constexpr int kWrongPinLimit = 5;
  static constexpr auto kIdentifyDuration = std::chrono::seconds(5);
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
  async::Published<Auth> auth{Auth::unknown};
  async::Published<std::optional<server::Tenant>> tenant;
  async::Published<std::vector<core::DisplayInfo>> displays;
  async::Published<std::optional<core::HardwareSnapshot>> hardware;
  async::Published<std::vector<server::RemoteDevice>> remoteDevices;
  async::Published<bool> remoteLoaded{false};
  async::Published<std::vector<server::RemotePage>> pages;
  // Setting it to another display clears `selectedRemoteID`, whoever sets it.
  async::Published<std::optional<std::string>> selectedDisplayKey;
  async::Published<std::optional<std::string>> selectedRemoteID;
  async::Published<Route> route{Route::displays};
  async::Published<bool> kioskActive{false};
  async::Published<bool> autostartOn{false};
  async::Published<std::optional<core::LoadSample>> load;
  async::Published<std::optional<std::string>> notice;
  async::Published<bool> busy{false};
  async::Published<std::vector<diagnostics::Check>> checks;
  async::Published<bool> checking{false};
  async::Published<std::optional<async::WallTime>> lastCheck;
  async::Published<std::vector<core::Log::Entry>> logEntries;
  async::Published<std::int64_t> playerTick{0};
  async::Published<bool> showUnlock{false};
  // Whether an admin PIN is stored, as the keyring last told (the start-up read, starting the
  // kiosk, an unlock); the views and the status menu read this instead of the keyring.
  async::Published<bool> pinStored{false};
  async::Published<int> wizardStep{0};
  async::Published<std::map<std::string, server::Sequence>> sequences;
  async::Published<std::int64_t> thumbTick{0};

  // Set by the application before `start`: open and close the management window.
  std::function<void()> openMainWindow;
  std::function<void()> closeMainWindow;

  // ---- Start-up ----
  // Connects the services and sets the application running (once, after construction).
  void start();
  // The unlock hot key, a reopened application and a refused quit: the unlock panel while the
  // kiosk is active, else the management window.
  void showManager();

  // ---- Session and account data ----
  async::Task<void> restoreSession();
  // None on success, else the failure's German description.
  async::Task<std::optional<std::string>> signIn(std::string email, std::string password);
  async::Task<std::optional<std::string>> signInWithToken(std::string token);
  void completeSignIn(const std::string& token, const server::Tenant& account);
  void signOut();
  // Reloads the account's screens and pages; never throws.
  async::Task<void> refreshRemote();
  // Loads a screen's page sequence, at most every 20 s unless forced.
  async::Task<void> loadSequence(std::string id, bool force);

  // ---- Displays, players and load ----
  void refreshDisplays();
  async::Task<void> refreshHardware();
  void syncPlayers();
  void sampleLoad();
  void applyRenderSettings();
  // The first assignment on the display with this key.
  std::optional<core::Assignment> assignment(const std::string& displayKey) const;
  // The display's 1-based place in `displays`; 1 when no display has the key.
  int displayNumber(const std::string& displayKey) const;
  // Shows the identify cards for 5 s on that display, or on every display for none.
  void identify(const std::optional<std::string>& displayKey);
  // Turns the kiosk on, unless no admin PIN is stored (then only a notice).
  async::Task<void> startKiosk();
  // The player page address of an assignment.
  std::string playerAddress(const core::Assignment& a) const;

  // ---- Screen operations ----
  void openInAccount(const std::string& id);
  std::vector<server::RemoteDevice> otherScreens() const;
  // The account screens, in their order, that no assignment uses and no other player plays.
  std::vector<server::RemoteDevice> takeoverCandidates() const;
  std::optional<server::RemoteDevice> remoteDevice(const core::Assignment& a) const;
  bool isRemovedInAccount(const core::Assignment& a) const;
  std::vector<core::Assignment> detachedAssignments() const;
  async::Task<void> createScreen(core::DisplayInfo display, std::string name);
  async::Task<void> takeOver(std::string id, core::DisplayInfo display);
  void moveAssignment(const std::string& deviceID, const core::DisplayInfo& target);
  void setEnabled(bool enabled, const std::string& deviceID);
  void setPlayback(const std::string& mode, const std::string& deviceID);
  async::Task<void> renameScreen(std::string deviceID, std::string name);
  async::Task<void> deleteScreen(std::string deviceID);
  // A failure of an account operation: its text in `notice` and the log; a rejected token
  // also expires the session.
  void reportError(const std::exception& error);
  void reportError(std::exception_ptr error);

  // ---- Kiosk unlock and settings ----
  // True when the kiosk was left.
  async::Task<bool> unlock(std::string pin);
  // PIN entry is blocked after too many wrong PINs.
  bool unlockBlocked() const;
  // The unlock panel closed without unlocking (Escape, "Abbrechen"): hidden, and in the kiosk
  // the cursor hides again.
  void dismissUnlock();
  // How long the block lasts from now; none while PINs are taken.
  std::optional<async::Duration> unlockBlockLeft() const;
  // Switches the login item on a worker and publishes the state read back from it; a failure
  // goes to `notice`.
  async::Task<void> setAutostart(bool on);
  // Stores a new admin PIN (salted hash) in the keyring, keeps its record for the unlock and
  // announces `pinStored`; false when the keyring did not take it (nothing changes then).
  async::Task<bool> setAdminPIN(std::string pin);
  // Marks the setup as done or to be run again; publishes and saves the configuration.
  void setSetupDone(bool done);
  void setRenderVideos(bool value);
  void setRender4K(bool value);
  void setRenderOnBattery(bool value);
  void setRenderModels(bool value);

  // ---- System check ----
  // One run of the check: refreshes hardware, displays, account and load, measures the server
  // and the player host, and publishes its rows in `checks` unless a newer run is under way.
  // `checking` stays true while any run is.
  async::Task<void> runChecks();
  // Performs a row's fix; the fixes that change the players start a new run.
  void applyFix(const diagnostics::Check::Fix& fix);

  // Runs an operation (or any task that uses the state) as a root task the state owns: it is
  // cancelled when the state goes, so it never resumes into a state that is gone. Views and
  // menus start the asynchronous operations this way.
  void own(async::Task<void> task);

  // ---- Services and addresses ----
  server::APIClient& api() { return *api_; }
  playback::PlayerManager& players() { return *players_; }
  KioskControl& kiosk() { return *kiosk_; }
  core::IdentifyOverlay& identifyOverlay() { return *identifyOverlay_; }
  pagevideo::PageThumbnails& thumbnails() { return *thumbnails_; }
  pagevideo::PageVideoService& pageVideos() { return *pageVideos_; }
  models3d::ModelService& models() { return *models_; }
  core::ConfigStore& store() { return *store_; }
  core::Keychain& keychain() { return keychain_; }
  core::Log& log() { return *log_; }
  const std::string& playBase() const { return playBase_; }
  const std::string& serverBase() const { return api_->base(); }
  // The start-up read of the keyring has answered (token, PIN and device keys applied).
  bool keyringRead() const { return keyringRead_; }

 private:
  using Weak = std::weak_ptr<AppState*>;
  Weak weak() const { return alive_; }
  // Changes the configuration, publishes it and saves it.
  void changeConfig(const std::function<void(core::AppConfig&)>& change);
  // Changes the assignment of the screen, saves and syncs the players; false when there is none.
  bool changeAssignment(const std::string& deviceID,
                        const std::function<void(core::Assignment&)>& change);
  bool hasAssignment(const std::string& deviceID) const;
  async::Task<void> readKeyring();
  async::Task<void> autoStartKiosk();
  void enterKiosk();
  void expireSession();
  void setPlayBase(std::string base);
  // Keeps the PIN record read from the keyring and publishes that one is stored.
  void keepPinRecord(std::string record);
  // Asks the server for its sign-in configuration and takes its player address; until the
  // server has answered once, the remote timer asks again (a start while it was unreachable).
  async::Task<void> learnPlayBase();
  // The PIN lock-out: taken over from the configuration at construction, counted and saved
  // after every wrong PIN, cleared by the right one.
  void restorePinLock();
  void countWrongPin();
  // Switches the login item to `change` (if given) and reads its state back on a worker, then
  // publishes it unless a newer read has begun meanwhile.
  async::Task<void> readAutostart(std::optional<bool> change);

  AppEnvironment env_;
  core::Log* log_;
  core::Keychain keychain_;
  std::shared_ptr<AppState*> alive_;

  // Services, created once in this order.
  std::unique_ptr<playback::PlayerManager> players_;
  std::unique_ptr<KioskControl> kiosk_;
  std::unique_ptr<core::IdentifyOverlay> identifyOverlay_;
  std::unique_ptr<core::SystemLoad> systemLoad_;
  std::unique_ptr<pagevideo::PageThumbnails> thumbnails_;
  std::unique_ptr<core::ConfigStore> store_;
  std::unique_ptr<server::APIClient> api_;
  std::string playBase_;
  std::unique_ptr<pagevideo::PageVideoService> pageVideos_;
  std::unique_ptr<models3d::ModelService> models_;

  std::map<std::string, async::MonoTime> sequenceAt_;
  std::map<std::string, platform::x11::Screen> screens_;
  std::unique_ptr<core::DisplayWatcher> watcher_;
  int strainCount_ = 0;
  std::optional<async::MonoTime> lastReliefReload_;  // none: the distant past
  int wrongPins_ = 0;
  std::optional<async::MonoTime> unlockBlockedUntil_;
  std::int64_t pinBlocks_ = 0;        // blocks since the last right PIN
  std::uint64_t autostartReads_ = 0;  // the newest read of the login item publishes
  // The admin PIN record as last read from the keyring; the kiosk is left with it while the
  // keyring cannot be read.
  std::optional<std::string> pinRecord_;
  bool keyringRead_ = false;
  bool playBaseAsked_ = false;  // the server's sign-in configuration has answered
  async::Event keyringDone_;
  // Counts sign-ins and sign-outs: a result fetched for an earlier session is dropped.
  std::uint64_t session_ = 0;
  std::optional<std::string> lastSelectedDisplayKey_;
  // Check runs under way, by their running number, and the number of the run shown.
  struct CheckRun;
  std::set<std::uint64_t> checkRuns_;
  std::uint64_t lastCheckRun_ = 0;
  std::uint64_t shownCheckRun_ = 0;
  async::Subscription selectionRule_;

  async::RepeatingTimer remoteTimer_;
  async::RepeatingTimer loadTimer_;
  async::WorkItem kioskStart_;
  std::vector<async::ScopedTask> tasks_;  // last: destroyed first
};

// A HEAD request to `address` with a time-out of 10 s: reachable for a status from 1 to 499,
// with the time to the answer; without an answer, not reachable with the reason. Throws only
// async::Cancelled.
async::Task<diagnostics::Reachability> probeReachability(std::string address);

}  // namespace app
