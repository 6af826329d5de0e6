/*
 * Turns the connected displays into running players and holds the operations that depend on them.
 * refreshDisplays scans, sorts and publishes the displays, then calls syncPlayers, which matches
 * the stored assignments to them and hands the player manager its targets. A changed hardware
 * snapshot triggers the same path again. The rest reloads players under memory strain, applies the
 * video and model settings, numbers and identifies displays, and enters the kiosk once a PIN is
 * known to exist.
 */
#include <algorithm>

#include "app/AppState.h"
#include "app/ServerAddresses.h"
#include "async/CancelToken.h"
#include "core/DisplayMatching.h"
#include "playback/GtkPlayerShell.h"

namespace app {

namespace {

// Must fill the same fields in the same order as newAssignment does, or syncPlayers would see a
// difference and save the configuration again.
core::DisplayFingerprint fingerprintOf(const core::DisplayInfo& d) {
  return {d.vendorID, d.modelID, d.serial, d.name, d.pixelWidth, d.pixelHeight, d.x, d.y};
}

std::string displayListText(const std::vector<core::DisplayInfo>& displays) {
  std::string text;
  for (const auto& d : displays) {
    if (!text.empty()) text += ", ";
    text += d.name + " " + std::to_string(d.pixelWidth) + "×" + std::to_string(d.pixelHeight);
  }
  return text;
}

}  // namespace

// Rebuilds screens_ on every call, even when the list turns out equal, and therefore always ends
// in syncPlayers so that the players get the current screen objects.
void AppState::refreshDisplays() {
  auto found = env_.scanDisplays(hardware.get());
  screens_.clear();
  std::vector<core::DisplayInfo> list;
  for (auto& f : found) {
    screens_[f.info.key] = f.screen;
    list.push_back(std::move(f.info));
  }
  // Orders by x, then by y. displayNumber counts along this order: displays at x = 0 and x = 1920
  // become numbers 1 and 2.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  if (list != displays.get()) {
    log_->info("Displays: " + displayListText(list));
    displays.set(list);
  }
  // Keeps the selection while its display is connected; otherwise the first display is selected,
  // or none when the list is empty.
  auto selected = selectedDisplayKey.get();
  bool present = selected && std::any_of(list.begin(), list.end(),
                                         [&](const auto& d) { return d.key == *selected; });
  if (!present) {
    selectedDisplayKey.set(list.empty() ? std::nullopt : std::optional(list.front().key));
  }
  syncPlayers();
}

async::Task<void> AppState::refreshHardware() {
  // A local copy keeps the callable alive in the coroutine frame for as long as its task is
  // awaited.
  auto take = env_.hardwareSnapshot;
  if (!take) co_return;
  auto snapshot = co_await take();
  if (!snapshot) {
    // Keep what was known: an unreadable device tree says nothing about the hardware.
    log_->warn("Hardwareerkennung: Keine Daten aus dem Gerätebaum des Kernels erhalten");
    co_return;
  }
  if (hardware.get() == snapshot) co_return;
  hardware.set(std::move(snapshot));
  // Scans again because the scan takes the hardware snapshot as input; it has to follow the set
  // above.
  refreshDisplays();
}

std::string AppState::playerAddress(const core::Assignment& a) const {
  return app::playerAddress(playBase_, a);
}

// Works in two passes: first it brings the stored display keys and fingerprints up to date, then
// it builds the full set of targets from the updated configuration.
void AppState::syncPlayers() {
  const auto& present = displays.get();
  auto matched = core::matchAssignments(config->assignments, present);
  auto next = config.get();
  bool changed = false;
  for (auto& a : next.assignments) {
    auto match = matched.find(a.deviceID);
    // An assignment whose display is not connected keeps its old key and fingerprint, which later
    // matching needs to recognise the display.
    if (match == matched.end()) continue;
    auto display = std::find_if(present.begin(), present.end(),
                                [&](const auto& d) { return d.key == match->second; });
    if (display == present.end()) continue;
    if (match->second != a.displayKey) {
      log_->info("„" + a.name + "“: Display erneut erkannt (" + a.displayKey + " → " +
                 match->second + ")");
      a.displayKey = match->second;
      changed = true;
    }
    auto fingerprint = fingerprintOf(*display);
    if (fingerprint != a.fingerprint) {
      a.fingerprint = fingerprint;
      changed = true;
    }
  }
  // Written only after a real change, since this runs on every display refresh.
  if (changed) {
    config.set(next);
    store_->save(next);
  }

  std::vector<playback::PlayerManager::Target> targets;
  for (const auto& a : config->assignments) {
    if (!a.enabled || !matched.contains(a.deviceID)) continue;
    // Until the account's list has loaded, a missing screen proves nothing, so its player is still
    // allowed to run.
    if (remoteLoaded.get() && !remoteDevice(a)) continue;
    targets.push_back({a, playerAddress(a)});
  }
  std::map<std::string, playback::PlayerScreen> screens;
  for (const auto& d : present) {
    auto screen = screens_.find(d.key);
    if (screen == screens_.end()) continue;
    auto player = playback::playerScreen(screen->second, d.name);
    if (!screen->second) {
      // A display without a system screen object (a test's display source).
      player.frame = {d.x, d.y, d.width, d.height};
    }
    screens.emplace(d.key, std::move(player));
  }
  players_->applyTargets(targets, screens);
}

void AppState::sampleLoad() {
  auto sample = systemLoad_->sample();
  load.set(sample);
  if (sample.memoryPressure <= 3 && sample.thermal != core::ThermalState::critical) {
    strainCount_ = 0;
    return;
  }
  // Counts strained samples in a row; a calm one resets it. A reload needs a count of 3 and memory
  // pressure of at least 4 in the current sample: pressures 4, 4, 4 reload on the third, 4, 3, 4,
  // 4 do not. Heat alone raises the count but never reloads. A reload does not reset the count, so
  // under lasting strain the next one waits only for kReliefInterval to pass.
  strainCount_ += 1;
  if (sample.memoryPressure < 4 || strainCount_ < 3) return;
  if (players_->windows().empty()) return;
  auto now = async::clock().now();
  if (lastReliefReload_ && now - *lastReliefReload_ <= kReliefInterval) return;
  lastReliefReload_ = now;
  log_->warn("Hohe Speicherauslastung – Player werden nacheinander neu geladen");
  players_->reloadAll("Arbeitsspeicher freigeben");
}

void AppState::applyRenderSettings() {
  const auto& c = config.get();
  pageVideos_->maxShort = c.render4K.value_or(true) ? 2160 : 1080;
  pageVideos_->onBattery = c.renderOnBattery.value_or(false);
  // No value means videos are off. With videos on, switching 4K off moves the limit from 2160 to
  // 1080 and reloads open players; with videos off it stays empty and nothing reloads.
  std::optional<int> limit;
  if (c.renderVideos.value_or(false)) limit = pageVideos_->maxShort;
  if (limit != env_.videos->renderMax()) {
    env_.videos->setRenderMax(limit);
    if (!players_->windows().empty()) players_->reloadAll("Seitenvideos umgestellt");
  }
  if (c.renderVideos.value_or(false)) {
    pageVideos_->start();
  } else {
    pageVideos_->stop();
  }
  models_->onBattery = c.renderOnBattery.value_or(false);
  if (c.renderModels.value_or(false)) {
    models_->start();
  } else {
    models_->stop();
  }
}

std::optional<core::Assignment> AppState::assignment(const std::string& displayKey) const {
  for (const auto& a : config->assignments) {
    if (a.displayKey == displayKey) return a;
  }
  return std::nullopt;
}

// Counts from 1; an unknown key also gives 1.
int AppState::displayNumber(const std::string& displayKey) const {
  const auto& list = displays.get();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].key == displayKey) return static_cast<int>(i) + 1;
  }
  return 1;
}

// Without a key it covers every display. The number comes from the full list, so the second
// display still shows 2 when identified alone.
void AppState::identify(const std::optional<std::string>& displayKey) {
  std::vector<core::IdentifyOverlay::Entry> entries;
  for (const auto& d : displays.get()) {
    if (displayKey && d.key != *displayKey) continue;
    auto screen = screens_.find(d.key);
    if (screen == screens_.end()) continue;
    entries.push_back({displayNumber(d.key), d, screen->second});
  }
  identifyOverlay_->show(entries, kIdentifyDuration);
}

async::Task<void> AppState::startKiosk() {
  auto record = co_await keychain_.lookup(core::Keychain::kAdminPIN);
  if (record.unreadable) {
    // A PIN may well be stored: asking for one would send the user the wrong way.
    notice.set("Schlüsselbund gesperrt – Kiosk-Modus kann nicht starten.");
    log_->warn("Schlüsselbund gesperrt – Kiosk-Modus kann nicht starten.");
    co_return;
  }
  if (!record.value) {
    notice.set("Legen Sie zunächst eine Verwaltungs-PIN fest.");
    co_return;
  }
  // Reached only with a PIN that was actually read, so the kiosk is not entered without one.
  keepPinRecord(*record.value);
  enterKiosk();
}

void AppState::enterKiosk() {
  changeConfig([](core::AppConfig& c) { c.kioskEnabled = true; });
  if (closeMainWindow) closeMainWindow();
  players_->setKiosk(true);
  thumbnails_->paused = true;
  kiosk_->activate();
  // Published last, so observers find the window, players and pictures already switched.
  kioskActive.set(true);
}

}  // namespace app
