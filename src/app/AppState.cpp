/*
 * Builds the application's services from an environment, wires the parts to them and to one
 * another, and takes it all down again. The constructor fills in defaults, creates the services in
 * dependency order and loads the configuration; makeParts then hands references to them to the
 * parts. Links that a part's constructor does not take are added afterwards as closures.
 * Asynchronous work enters through own, and the destructor clears that task list before it stops
 * the timers and detaches the callbacks.
 */
#include "app/AppState.h"

#include <algorithm>
#include <utility>

#include "app/ServerAddresses.h"

namespace app {

AppState::AppState(AppEnvironment env)
    : env_(std::move(env)),
      log_(env_.log ? env_.log : &core::Log::shared()),
      keychain_(env_.secrets, *log_),
      alive_(std::make_shared<AppState*>(this)) {
  // The fallbacks are filled in before any service is built, since the code below dereferences
  // defaults and videos without a check.
  if (!env_.defaults) env_.defaults = &platform::UserDefaults::standard();
  if (!env_.videos) env_.videos = &playback::LocalVideos::shared();
  if (!env_.scanDisplays) env_.scanDisplays = core::DisplayService::scan;

  // The published fields start with their initial values; the login item is read on a worker.
  own(readAutostart(std::nullopt));

  playback::PlayerManagerEnvironment players;
  players.player = env_.player;
  if (!players.player.log) players.player.log = log_;
  players.keychain = &keychain_;
  players.websiteData = env_.folder / "Webdaten";
  auto* videos = env_.videos;
  players.videosJSON = [videos] { return videos->videosJSON(); };
  players.keepDisplaysAwake = env_.keepDisplaysAwake;
  players.watchNetwork = env_.watchNetwork;
  players_ = std::make_unique<playback::PlayerManager>(std::move(players));

  // Moved out of the environment, so later code must use kioskControl_ and not env_.kiosk. There
  // is no fallback: without a control the constructor throws.
  kioskControl_ = std::move(env_.kiosk);
  if (!kioskControl_) throw std::logic_error("AppState braucht eine Kiosk-Steuerung");
  identifyOverlay_ = std::make_unique<core::IdentifyOverlay>(env_.identifyCard);
  systemLoad_ = std::make_unique<core::SystemLoad>(env_.loadRoot);
  thumbnails_ = std::make_unique<pagevideo::PageThumbnails>(env_.folder, *log_);

  store_ = std::make_unique<core::ConfigStore>(env_.folder, *log_);
  config.set(store_->load());

  // The sign-in token comes with the start-up read of the keyring (`start`), which must not
  // block the construction.
  api_ = std::make_unique<server::APIClient>(app::serverBase(*env_.defaults, *log_), std::nullopt,
                                             env_.api);

  // Gets a load sampler of its own instead of systemLoad_: the processor figure is measured from
  // the previous sample, so a second user of the same sampler would shorten the span it covers.
  pageVideos_ = std::make_unique<pagevideo::PageVideoService>(
      *api_, std::make_unique<core::SystemLoad>(env_.loadRoot), *env_.videos, *log_);
  models_ = std::make_unique<models3d::ModelService>(
      *api_, std::make_unique<core::SystemLoad>(env_.loadRoot), std::move(env_.modelEngine), *log_);
  makeParts();
}

void AppState::makeParts() {
  Weak weak = this->weak();
  parts_ = std::make_unique<StateParts>(
      *log_, config, *store_, keychain_, *api_, *players_,
      [weak](async::Task<void> task) {
        if (auto s = weak.lock()) (*s)->own(std::move(task));
      },
      alive_);
  session_ = std::make_unique<SessionState>(*parts_, *env_.defaults);
  displays_ =
      std::make_unique<DisplaysState>(*parts_, *session_, env_, *systemLoad_, *identifyOverlay_);
  screens_ = std::make_unique<ScreensState>(*parts_, *session_, *displays_, notice, env_);
  kiosk_ = std::make_unique<KioskState>(*parts_, *kioskControl_, *thumbnails_, notice,
                                        openMainWindow, closeMainWindow);
  checks_ = std::make_unique<ChecksState>(*parts_, *session_, *displays_, *screens_, *kiosk_, env_,
                                          *systemLoad_, autostartOn);

  auto* displays = displays_.get();
  session_->syncPlayers = [displays] { displays->syncPlayers(); };
  // A selected remote screen wins over a selected display. A display without an assignment yields
  // no screen.
  session_->shownScreen = [displays]() -> std::optional<std::string> {
    if (auto id = displays->selectedRemoteID.get()) return id;
    if (auto key = displays->selectedDisplayKey.get()) {
      if (auto a = displays->assignment(*key)) return a->deviceID;
    }
    return std::nullopt;
  };
  checks_->showDisplay = [weak](const std::string& displayKey) {
    if (auto s = weak.lock()) {
      (*s)->displays_->selectedDisplayKey.set(displayKey);
      (*s)->route.set(Route::displays);
    }
  };
  checks_->showSettings = [weak] {
    if (auto s = weak.lock()) (*s)->route.set(Route::settings);
  };
  // The task runs as a task of this state, which the checks' fix starts through `own`.
  checks_->setAutostart = [this](bool on) { return setAutostart(on); };
}

AppState::~AppState() {
  // Released first, because the closures made in makeParts lock this pointer before they touch the
  // state.
  alive_.reset();
  tasks_.clear();
  kioskStart_.cancel();
  remoteTimer_.stop();
  loadTimer_.stop();
  watcher_.reset();
  if (kioskControl_) kioskControl_->setOnUnlockRequest({});
  players_->setOnChange({});
  thumbnails_->onChange = {};
  // The log and the videos can be the shared objects, which outlive this state, so their callbacks
  // are emptied here.
  log_->setOnChange({});
  env_.videos->setOnChange({});
}

void AppState::changeConfig(const std::function<void(core::AppConfig&)>& change) {
  parts_->changeConfig(change);
}

void AppState::own(async::Task<void> task) {
  // Sweeps out finished tasks on each call, so the list does not grow with every operation ever
  // started.
  std::erase_if(tasks_, [](const async::ScopedTask& t) { return !t.active(); });
  tasks_.emplace_back(async::spawn(std::move(task)));
}

}  // namespace app
