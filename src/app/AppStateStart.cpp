#include <string>

#include "app/AppState.h"
#include "app/ServerAddresses.h"

namespace app {

void AppState::start() {
  Weak weak = this->weak();
  auto* log = log_;
  log_->setOnChange([weak, log] {
    if (auto s = weak.lock()) (*s)->logEntries.set(log->entries());
  });
  log_->info("Anwendung gestartet · Version " + env_.version.value_or("?") + " · Server " +
             api_->base());
  players_->setOnChange([weak] {
    if (auto s = weak.lock()) (*s)->displays_->publishPlayerStatuses();
  });
  thumbnails_->onChange = [weak] {
    if (auto s = weak.lock()) (*s)->pagePictures.set((*s)->thumbnails_->memory);
  };
  kioskControl_->setOnUnlockRequest([weak] {
    if (auto s = weak.lock()) (*s)->showManager();
  });
  watcher_ = std::make_unique<core::DisplayWatcher>(
      [weak] {
        auto s = weak.lock();
        if (!s) return;
        (*s)->log_->info("Bildschirmkonfiguration geändert");
        (*s)->displays_->refreshDisplays();
        (*s)->own((*s)->displays_->refreshHardware());
      },
      env_.displayNotices);

  pageVideos_->playBase = [weak] {
    auto s = weak.lock();
    return s ? (*s)->session_->playBase() : builtInPlayBase();
  };
  pageVideos_->playersRunning = [weak] {
    auto s = weak.lock();
    return s ? static_cast<int>((*s)->players_->windows().size()) : 0;
  };
  pageVideos_->playerSmoothness = [weak](int ms) -> async::Task<std::vector<playback::Smoothness>> {
    auto s = weak.lock();
    if (!s) co_return std::vector<playback::Smoothness>{};
    auto* players = (*s)->players_.get();
    s.reset();
    co_return co_await players->smoothness(ms);
  };
  env_.videos->setOnChange([weak] {
    if (auto s = weak.lock()) (*s)->players_->pushLocalVideos();
  });
  players_->setAPIBase(api_->base());

  applyRenderSettings();
  // The saved players open at once; their device keys come with the keyring's first answer.
  players_->awaitDeviceKeys(kKeyringWait);
  displays_->refreshDisplays();
  own(displays_->refreshHardware());
  own(readKeyring());

  remoteTimer_.start(kRemoteInterval, kRemoteTolerance, [weak] {
    auto s = weak.lock();
    if (!s) return;
    (*s)->own((*s)->session_->refreshRemote());
    if (!(*s)->session_->playBaseAsked()) (*s)->own((*s)->session_->learnPlayBase());
  });
  loadTimer_.start(kLoadInterval, kLoadTolerance, [weak] {
    if (auto s = weak.lock()) (*s)->displays_->sampleLoad();
  });
  systemLoad_->sample();  // the first published sample then has a processor figure

  kioskStart_.schedule(kKioskDelay, [weak] {
    if (auto s = weak.lock()) (*s)->own((*s)->autoStartKiosk());
  });
}

// One read of every item the start needs, side by side: a keyring that does not answer costs
// one time-out, and the players and the rest of the start do not wait for it.
async::Task<void> AppState::readKeyring() {
  std::vector<std::string> items = {core::Keychain::kToken, core::Keychain::kAdminPIN};
  std::map<std::string, std::string> codes;  // item -> device code
  for (const auto& a : config->assignments) {
    auto item = core::Keychain::deviceKey(a.deviceCode);
    codes[item] = a.deviceCode;
    items.push_back(item);
  }
  auto session = session_->generation();
  auto values = co_await keychain_.readAll(std::move(items));

  std::map<std::string, std::optional<std::string>> keys;
  for (const auto& [item, code] : codes) keys[code] = values[item];
  players_->provideDeviceKeys(std::move(keys));
  if (auto& pin = values[core::Keychain::kAdminPIN]) kiosk_->keepPinRecord(*pin);
  // A sign-in made while the keyring was read keeps its own token.
  bool sameSession = session == session_->generation();
  if (sameSession && !api_->token) api_->token = values[core::Keychain::kToken];
  keyringRead_ = true;
  keyringDone_.set();
  if (sameSession) co_await session_->restoreSession();
}

async::Task<void> AppState::autoStartKiosk() {
  // The conditions need the keyring's answer; a slow keyring delays the kiosk, nothing else.
  co_await keyringDone_.wait();
  const auto& c = config.get();
  if (c.setupDone && c.kioskEnabled && kiosk_->hasPinRecord() && !c.assignments.empty()) {
    kiosk_->enter();
  }
}

void AppState::showManager() {
  if (kiosk_->active.get()) {
    if (kioskControl_->cursorHidden()) kioskControl_->showCursor();
    kiosk_->showUnlock.set(true);
  } else if (openMainWindow) {
    openMainWindow();
  }
}

}  // namespace app
