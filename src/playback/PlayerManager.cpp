/*
 * Keeps one map of player windows, by device ID, in step with the wanted targets and present
 * screens. applyTargets closes, moves or restarts windows and queues the missing ones; openPlayer
 * and openTask work the queue off one by one, with `opening_` as the gate between them. Start-up
 * keys reach openTask through `keysEvent_` and `startupKeys_`, and provideDeviceKeys runs
 * applyTargets again for windows that opened too early. Timers and network reports come in through
 * weak references to `alive_` and act on the windows in the map.
 */
#include "playback/PlayerManager.h"

#include <algorithm>
#include <exception>

#include "async/Join.h"
#include "async/Timeout.h"
#include "platform/BuildConfig.h"
#include "platform/web/WebProfile.h"

namespace playback {
namespace {

using Phase = PlayerStatus::Phase;

}  // namespace

// `alive_` holds a pointer to this manager; callbacks lock a weak copy of it first and do nothing
// once the destructor has reset it. It must therefore be set before any callback is made.
PlayerManager::PlayerManager(PlayerManagerEnvironment env)
    : env_(std::move(env)),
      apiBase_(platform::build::kServerURL),
      alive_(std::make_shared<PlayerManager*>(this)) {
  std::weak_ptr<PlayerManager*> weak = alive_;
  if (env_.watchNetwork) {
    network_ = std::make_unique<platform::NetworkWatch>([weak](bool online) {
      if (auto m = weak.lock()) (*m)->networkChanged(online);
    });
  }
  probeTimer_.start(kProbeInterval, kProbeTolerance, [weak] {
    if (auto m = weak.lock()) (*m)->probe();
  });
}

// The order matters: first the callbacks lose the manager, then the open task goes, because it
// uses members directly after its waits. Each window's status callback is cleared before close, so
// closing reports nothing back.
PlayerManager::~PlayerManager() {
  alive_.reset();
  openTask_.reset();
  for (auto& [id, window] : windows_) {
    window->setOnStatus({});
    window->close();
  }
}

core::Log& PlayerManager::log() const {
  return env_.player.log ? *env_.player.log : core::Log::shared();
}

void PlayerManager::changed() {
  if (onChange_) onChange_();
}

std::shared_ptr<PlayerWindow> PlayerManager::window(const std::string& deviceID) const {
  auto it = windows_.find(deviceID);
  return it == windows_.end() ? nullptr : it->second;
}

void PlayerManager::applyTargets(const std::vector<Target>& targets,
                                 const std::map<std::string, PlayerScreen>& screens) {
  // The targets and screens are kept because openTask checks them again after its waits and
  // provideDeviceKeys applies them once more. try_emplace keeps the first target of a repeated
  // device ID, in line with the `seen` check below.
  targets_ = targets;
  wanted_.clear();
  for (const auto& t : targets) wanted_.try_emplace(t.assignment.deviceID, t);
  screens_ = screens;

  for (auto it = windows_.begin(); it != windows_.end();) {
    auto target = wanted_.find(it->first);
    if (target == wanted_.end() || !screens.contains(target->second.assignment.displayKey)) {
      it->second->setOnStatus({});
      it->second->close();
      log().info("Player geschlossen (" + it->second->deviceCode() + ")");
      // If the mark stayed, a later window of this device that did get its key would be closed and
      // reopened by provideDeviceKeys.
      openedWithoutKey_.erase(it->first);
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }

  // The queue is rebuilt from nothing, so outdated entries vanish. A player that openTask is just
  // opening is in neither the queue nor `windows_` and may be queued a second time; openTask drops
  // that entry when its turn comes, since the window then exists.
  queue_.clear();
  std::map<std::string, bool> seen;
  for (const auto& t : targets) {
    const auto& id = t.assignment.deviceID;
    if (seen[id]) continue;  // a repeated device ID: the first target counts
    seen[id] = true;
    auto screen = screens.find(t.assignment.displayKey);
    if (screen == screens.end()) continue;
    if (auto existing = window(id)) {
      existing->place(screen->second, t.assignment.displayKey);
      // A window whose address is unchanged is placed again but not restarted from here.
      if (existing->url() != t.url) {
        existing->setURL(t.url);
        existing->start();
      }
    } else {
      queue_.emplace_back(t, screen->second);
    }
  }
  openPlayer();
  keepAwake();
  changed();
}

// `opening_` lets one open run at a time. openTask must clear it on every way out, or the queue
// stands still: at once when it skips or fails, after kOpenInterval when a window opened.
void PlayerManager::openPlayer() {
  if (opening_ || queue_.empty()) return;
  auto [target, screen] = std::move(queue_.front());
  queue_.pop_front();
  opening_ = true;
  openTask_ = async::spawn(openTask(std::move(target), std::move(screen)));
}

// Finds the device key, then opens the window if it is still wanted. The key comes from the
// start-up read if that has one for the code, else from the keychain; an unanswered start-up read
// means opening without a key.
async::Task<void> PlayerManager::openTask(Target target, PlayerScreen screen) {
  const auto& a = target.assignment;
  std::optional<std::string> key;
  bool keyUnknown = false;
  // The local copy keeps the event alive when provideDeviceKeys clears `keysEvent_` during the
  // wait.
  if (auto event = keysEvent_) {
    auto keysRead = [](std::shared_ptr<async::Event> e) -> async::Task<void> {
      co_await e->wait();
    };
    auto waited = keysRead(event);
    co_await async::timeout(keysWait_, std::move(waited));
  }
  // The member is looked at again instead of the timeout's result: provideDeviceKeys sets it to
  // null, so a value still there means no answer. With a wait of 5 s, keys after 3 s are used
  // below; with none after 5 s the window opens without.
  if (keysEvent_) {
    keyUnknown = true;  // the start-up read has not answered yet
  } else if (auto known = startupKeys_.find(a.deviceCode); known != startupKeys_.end()) {
    // This may be an empty value, meaning the read found no key; the keychain is then not asked
    // this time. The entry is used up, so the next open does ask it.
    key = known->second;
    startupKeys_.erase(known);
  } else if (env_.keychain) {
    key = co_await env_.keychain->read(core::Keychain::deviceKey(a.deviceCode));
  }
  std::weak_ptr<PlayerManager*> weak = alive_;
  // The targets may have changed while the key was read: open only what is still wanted.
  auto wanted = wanted_.find(a.deviceID);
  bool still = wanted != wanted_.end() && screens_.contains(wanted->second.assignment.displayKey) &&
               !windows_.contains(a.deviceID);
  if (!still) {
    opening_ = false;
    openPlayer();
    co_return;
  }
  // Address and display are taken from the latest targets, not from the queue entry, which may
  // have aged during the waits.
  target = wanted->second;
  screen = screens_.at(target.assignment.displayKey);
  // An unanswered read is no proof that the key is missing, so it gives no warning.
  if (!key && !keyUnknown) {
    log().warn(a.name + ": Geräteschlüssel im Schlüsselbund nicht gefunden");
  }
  std::shared_ptr<PlayerWindow> window;
  try {
    window = PlayerWindow::open(env_.player, target.assignment, target.url, key, screen, kiosk_,
                                apiBase_);
  } catch (const std::exception& e) {
    // The players after this one still open; the next sync tries this one again.
    log().error("Player „" + target.assignment.name +
                "“ konnte nicht geöffnet werden: " + e.what());
    opening_ = false;
    openPlayer();
    co_return;
  }
  window->setOnStatus([weak] {
    if (auto m = weak.lock()) (*m)->changed();
  });
  windows_[target.assignment.deviceID] = window;
  if (keyUnknown) openedWithoutKey_.insert(target.assignment.deviceID);
  log().info("Player „" + target.assignment.name + "“ auf Display „" + screen.name + "“ geöffnet");
  keepAwake();
  changed();
  // The gate stays shut for another 0.8 s after a successful open, and that makes the spacing: the
  // next open starts 0.8 s after this one finished, however long its own key wait takes.
  nextOpen_.schedule(kOpenInterval, [weak] {
    if (auto m = weak.lock()) {
      (*m)->opening_ = false;
      (*m)->openPlayer();
    }
  });
}

PlayerStatus PlayerManager::status(const std::string& deviceID) const {
  auto w = window(deviceID);
  return w ? w->status() : PlayerStatus{};
}

async::Task<std::vector<Smoothness>> PlayerManager::smoothness(int ms) {
  auto samples = std::make_shared<std::vector<Smoothness>>();
  async::TaskGroup group;
  // One measurement per window joins the group, so all run side by side. Each holds its window
  // weakly and locks it just to start the measurement. A window that is gone or gives no sample
  // adds nothing, so the result can be shorter than the window list.
  for (const auto& [id, w] : windows_) {
    std::weak_ptr<PlayerWindow> weak = w;
    auto measure = [](std::weak_ptr<PlayerWindow> weak, int ms,
                      std::shared_ptr<std::vector<Smoothness>> out) -> async::Task<void> {
      auto task = [&]() -> std::optional<async::Task<std::optional<Smoothness>>> {
        auto w = weak.lock();
        if (!w) return std::nullopt;
        return w->smoothness(ms);
      }();
      if (!task) co_return;
      auto sample = co_await std::move(*task);
      if (sample) out->push_back(*sample);
    };
    group.add(measure(weak, ms, samples));
  }
  if (group.size() > 0) co_await group.wait();
  co_return std::move(*samples);
}

// The native player and the web page of a window are served independently. The JSON is built once
// for all windows and goes to running pages that are not parked.
void PlayerManager::pushLocalVideos() {
  std::string json = env_.videosJSON ? env_.videosJSON() : "{}";
  for (const auto& [id, w] : windows_) {
    if (auto* native = w->native(); native && !native->stopped()) native->localVideosChanged();
    if (w->status().phase == Phase::running && !w->webParked()) w->showLocalVideos(json);
  }
}

void PlayerManager::reloadAll(const std::string& reason) {
  std::vector<std::shared_ptr<PlayerWindow>> sorted;
  for (const auto& [id, w] : windows_) sorted.push_back(w);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a->deviceCode() < b->deviceCode(); });
  // Finished items are cleared here, while reloads still pending from an earlier call stay and run
  // as well.
  std::erase_if(reloads_, [](const auto& item) { return !item->pending(); });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0) {
      sorted[i]->reload(reason);
      continue;
    }
    std::weak_ptr<PlayerWindow> weak = sorted[i];
    auto item = std::make_unique<async::WorkItem>();
    // The delay grows with the position: four windows reload at 0, 1.5, 3 and 4.5 s. The items are
    // kept in `reloads_` so that they outlive this call.
    item->schedule(kReloadInterval * static_cast<int>(i), [weak, reason] {
      if (auto w = weak.lock()) w->reload(reason);
    });
    reloads_.push_back(std::move(item));
  }
}

void PlayerManager::removeWebsiteData(const std::string& deviceID) {
  std::string name = platform::web::WebProfile::uuidFolderName(deviceID);
  // Both checks guard remove_all: an empty name would point it at the folder of all screens, an
  // empty base at a path relative to the working directory.
  if (name.empty() || env_.websiteData.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(env_.websiteData / name, ignored);
}

void PlayerManager::setKiosk(bool kiosk) {
  kiosk_ = kiosk;
  for (const auto& [id, w] : windows_) w->setKiosk(kiosk);
}

// Call this before the first applyTargets, or windows open without waiting. The wait counts anew
// for each window: with 5 s and no answer, the second one opens after about 10.8 s.
void PlayerManager::awaitDeviceKeys(async::Duration wait) {
  keysEvent_ = std::make_shared<async::Event>();
  keysWait_ = wait;
}

// The keys are stored and `keysEvent_` is cleared before the event is set, because a woken
// openTask looks at both.
void PlayerManager::provideDeviceKeys(std::map<std::string, std::optional<std::string>> keys) {
  startupKeys_ = std::move(keys);
  if (auto event = std::exchange(keysEvent_, nullptr)) event->set();
  bool reopen = false;
  for (const auto& id : std::exchange(openedWithoutKey_, {})) {
    auto it = windows_.find(id);
    if (it == windows_.end()) continue;
    // A key the read found none for stays missing; others come from the read or the keychain.
    auto known = startupKeys_.find(it->second->deviceCode());
    // A code the read did not mention is not skipped: its window reopens too, and openTask then
    // asks the keychain.
    if (known != startupKeys_.end() && !known->second) continue;
    it->second->setOnStatus({});
    it->second->close();
    windows_.erase(it);
    reopen = true;
  }
  // The erased windows now count as missing and go through the normal queue. Copies are passed
  // because applyTargets overwrites both members while it reads its arguments.
  if (reopen) applyTargets(std::vector<Target>(targets_), std::map(screens_));
}

void PlayerManager::probe() {
  std::weak_ptr<PlayerManager*> alive = alive_;
  for (const auto& [id, w] : windows_) {
    if (w->status().phase != Phase::running || w->webParked()) continue;
    // While an answer is due no new probe goes out; each round just counts. A probe sent at 0 s is
    // missed at 20 s and again at 40 s, and then the window recovers, with its counters cleared
    // for a fresh start.
    if (w->probePending) {
      w->missedProbes += 1;
      if (w->missedProbes >= 2) {
        w->missedProbes = 0;
        w->probePending = false;
        w->recover("Player-Seite reagiert nicht");
      }
      continue;
    }
    // Set before the call, so that an answer arriving during it is not overwritten.
    w->probePending = true;
    std::weak_ptr<PlayerWindow> weak = w;
    w->probe([weak] {
      if (auto window = weak.lock()) {
        window->probePending = false;
        window->missedProbes = 0;
      }
    });
    // A page that answers is also watched for a web process that keeps growing.
    w->watchGrowth();
  }
}

void PlayerManager::networkChanged(bool online) {
  // Repeated reports of the same state do nothing. The manager starts out as online, so a first
  // "online" report is ignored too.
  if (online == networkOnline_) return;
  networkOnline_ = online;
  if (!online) {
    log().warn("Netzwerkverbindung unterbrochen – geladene Inhalte bleiben sichtbar");
  } else {
    log().info("Netzwerkverbindung wiederhergestellt");
    for (const auto& [id, w] : windows_) {
      // Only windows in recovery load again, at once and with the retry delay back at its first
      // value; pages that kept running are left alone.
      if (w->status().phase != Phase::recovering || w->webParked()) continue;
      w->setRetryDelay(PlayerWindow::kFirstRetryDelay);
      w->loadWeb();
    }
  }
  changed();
}

// Runs after the set of windows changes. The hold is taken once and shared by all windows; if the
// environment returned null, the next call tries again.
void PlayerManager::keepAwake() {
  if (!windows_.empty()) {
    if (!awake_ && env_.keepDisplaysAwake) awake_ = env_.keepDisplaysAwake();
  } else {
    awake_.reset();
  }
}

}  // namespace playback
