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
  if (!env_.defaults) env_.defaults = &platform::UserDefaults::standard();
  if (!env_.videos) env_.videos = &playback::LocalVideos::shared();
  if (!env_.scanDisplays) env_.scanDisplays = core::DisplayService::scan;

  // The published fields start with their initial values; the login item is read on a worker.
  own(readAutostart(std::nullopt));
  lastSelectedDisplayKey_ = selectedDisplayKey.get();
  selectionRule_ = selectedDisplayKey.subscribe([this](const std::optional<std::string>& key) {
    if (key && key != lastSelectedDisplayKey_) selectedRemoteID.set(std::nullopt);
    lastSelectedDisplayKey_ = key;
  });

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

  kiosk_ = std::move(env_.kiosk);
  if (!kiosk_) throw std::logic_error("AppState braucht eine Kiosk-Steuerung");
  identifyOverlay_ = std::make_unique<core::IdentifyOverlay>(env_.identifyCard);
  systemLoad_ = std::make_unique<core::SystemLoad>(env_.loadRoot);
  thumbnails_ = std::make_unique<pagevideo::PageThumbnails>(env_.folder, *log_);

  store_ = std::make_unique<core::ConfigStore>(env_.folder, *log_);
  config.set(store_->load());
  restorePinLock();

  // The sign-in token comes with the start-up read of the keyring (`start`), which must not
  // block the construction.
  api_ = std::make_unique<server::APIClient>(app::serverBase(*env_.defaults, *log_), std::nullopt,
                                             env_.api);
  playBase_ = derivedPlayBase(api_->base());
  if (auto stored = env_.defaults->string("playURL")) {
    if (auto usable = usablePlayBase(*stored, "playURL", *log_)) playBase_ = *usable;
  }

  pageVideos_ = std::make_unique<pagevideo::PageVideoService>(
      *api_, std::make_unique<core::SystemLoad>(env_.loadRoot), *env_.videos, *log_);
  models_ = std::make_unique<models3d::ModelService>(
      *api_, std::make_unique<core::SystemLoad>(env_.loadRoot), std::move(env_.modelEngine), *log_);
}

AppState::~AppState() {
  alive_.reset();
  tasks_.clear();
  kioskStart_.cancel();
  remoteTimer_.stop();
  loadTimer_.stop();
  watcher_.reset();
  if (kiosk_) kiosk_->setOnUnlockRequest({});
  players_->setOnChange({});
  thumbnails_->onChange = {};
  log_->setOnChange({});
  env_.videos->setOnChange({});
}

void AppState::changeConfig(const std::function<void(core::AppConfig&)>& change) {
  auto next = config.get();
  change(next);
  config.set(next);
  store_->save(next);
}

void AppState::own(async::Task<void> task) {
  std::erase_if(tasks_, [](const async::ScopedTask& t) { return !t.active(); });
  tasks_.emplace_back(async::spawn(std::move(task)));
}

}  // namespace app
