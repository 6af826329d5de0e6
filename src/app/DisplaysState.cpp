/*
 * Keeps the player windows in step with the displays present: a scan rebuilds the display list,
 * and matching the saved assignments against it gives the targets handed to the player manager. A
 * changed hardware snapshot starts a new scan, and each scan ends in a sync. screens_ is refilled
 * by the scan and read by display key in the sync and for the identify cards, so the scan has to
 * come first. Load sampling runs beside this and reloads the players under lasting memory
 * pressure.
 */
#include "app/DisplaysState.h"

#include <algorithm>

#include "app/ServerAddresses.h"
#include "async/CancelToken.h"
#include "core/DisplayMatching.h"
#include "playback/GtkPlayerShell.h"

namespace app {

namespace {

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

DisplaysState::DisplaysState(StateParts& parts, SessionState& session, const AppEnvironment& env,
                             core::SystemLoad& systemLoad, core::IdentifyOverlay& identifyOverlay)
    : parts_(parts),
      session_(session),
      env_(env),
      systemLoad_(systemLoad),
      identifyOverlay_(identifyOverlay) {
  lastSelectedDisplayKey_ = selectedDisplayKey.get();
  selectionRule_ = selectedDisplayKey.subscribe([this](const std::optional<std::string>& key) {
    // Setting the same key again or none keeps the remote selection. Going from A to none and back
    // to A clears it, because none was recorded in between.
    if (key && key != lastSelectedDisplayKey_) selectedRemoteID.set(std::nullopt);
    lastSelectedDisplayKey_ = key;
  });
}

void DisplaysState::refreshDisplays() {
  auto found = env_.scanDisplays(hardware.get());
  screens_.clear();
  std::vector<core::DisplayInfo> next;
  for (auto& f : found) {
    screens_[f.info.key] = f.screen;
    next.push_back(std::move(f.info));
  }
  // Orders by x, then y: displays at (1920,0), (0,1080) and (0,0) become (0,0), (0,1080),
  // (1920,0). displayNumber counts in this order.
  std::stable_sort(next.begin(), next.end(),
                   [](const auto& a, const auto& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  if (next != list.get()) {
    parts_.log.info("Displays: " + displayListText(next));
    list.set(next);
  }
  auto selected = selectedDisplayKey.get();
  bool present = selected && std::any_of(next.begin(), next.end(),
                                         [&](const auto& d) { return d.key == *selected; });
  // A selected display that is gone gives way to the first in the sorted list, or to none when the
  // list is empty.
  if (!present) {
    selectedDisplayKey.set(next.empty() ? std::nullopt : std::optional(next.front().key));
  }
  // Runs even when the list is unchanged, since screens_ was just rebuilt.
  syncPlayers();
}

async::Task<void> DisplaysState::refreshHardware() {
  auto take = env_.hardwareSnapshot;
  if (!take) co_return;
  auto snapshot = co_await take();
  if (!snapshot) {
    // Keep what was known: an unreadable device tree says nothing about the hardware.
    parts_.log.warn("Hardwareerkennung: Keine Daten aus dem Gerätebaum des Kernels erhalten");
    co_return;
  }
  // An equal snapshot ends here; a new one needs a rescan, because the scan takes the hardware as
  // its input.
  if (hardware.get() == snapshot) co_return;
  hardware.set(std::move(snapshot));
  refreshDisplays();
}

std::string DisplaysState::playerAddress(const core::Assignment& a) const {
  return app::playerAddress(session_.playBase(), a);
}

void DisplaysState::syncPlayers() {
  const auto& present = list.get();
  auto matched = core::matchAssignments(parts_.config->assignments, present);
  // Changes go into a copy, so the configuration is set and saved at most once, after the loop. An
  // assignment without a match keeps its saved key and fingerprint.
  auto next = parts_.config.get();
  bool changed = false;
  for (auto& a : next.assignments) {
    auto match = matched.find(a.deviceID);
    if (match == matched.end()) continue;
    auto display = std::find_if(present.begin(), present.end(),
                                [&](const auto& d) { return d.key == match->second; });
    if (display == present.end()) continue;
    if (match->second != a.displayKey) {
      parts_.log.info("„" + a.name + "“: Display erneut erkannt (" + a.displayKey + " → " +
                      match->second + ")");
      a.displayKey = match->second;
      changed = true;
    }
    // The fingerprint includes resolution and position, so a display that was only moved also
    // leads to a save.
    auto fingerprint = fingerprintOf(*display);
    if (fingerprint != a.fingerprint) {
      a.fingerprint = fingerprint;
      changed = true;
    }
  }
  if (changed) {
    parts_.config.set(next);
    parts_.store.save(next);
  }

  std::vector<playback::PlayerManager::Target> targets;
  // Reads the configuration afresh, so the targets carry the display keys just updated above.
  for (const auto& a : parts_.config->assignments) {
    if (!a.enabled || !matched.contains(a.deviceID)) continue;
    if (session_.isRemovedInAccount(a)) continue;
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
  parts_.players.applyTargets(targets, screens);
}

playback::PlayerStatus PlayerStatuses::of(const std::string& deviceID) const {
  auto found = windows.find(deviceID);
  return found == windows.end() ? playback::PlayerStatus{} : found->second;
}

void DisplaysState::publishPlayerStatuses() {
  PlayerStatuses next;
  for (const auto& [id, window] : parts_.players.windows()) {
    next.windows.emplace(id, window->status());
  }
  if (next != playerStatuses.get()) playerStatuses.set(std::move(next));
}

void DisplaysState::sampleLoad() {
  auto sample = systemLoad_.sample();
  load.set(sample);
  // Critical heat counts as strain too, but the reload below also needs a memory pressure of at
  // least 4 in the current sample. Pressures of 4, 4, 4 reach the reload at the third sample; with
  // 4, 2, 4, 4 the count restarts and stands at 2.
  if (sample.memoryPressure <= 3 && sample.thermal != core::ThermalState::critical) {
    strainCount_ = 0;
    return;
  }
  strainCount_ += 1;
  if (sample.memoryPressure < 4 || strainCount_ < 3) return;
  if (parts_.players.windows().empty()) return;
  auto now = async::clock().now();
  // A reload does not reset strainCount_, so under unbroken strain the next one comes with the
  // first sample taken more than kReliefInterval later.
  if (lastReliefReload_ && now - *lastReliefReload_ <= kReliefInterval) return;
  lastReliefReload_ = now;
  parts_.log.warn("Hohe Speicherauslastung – Player werden nacheinander neu geladen");
  parts_.players.reloadAll("Arbeitsspeicher freigeben");
}

std::optional<core::Assignment> DisplaysState::assignment(const std::string& displayKey) const {
  for (const auto& a : parts_.config->assignments) {
    if (a.displayKey == displayKey) return a;
  }
  return std::nullopt;
}

int DisplaysState::displayNumber(const std::string& displayKey) const {
  const auto& shown = list.get();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].key == displayKey) return static_cast<int>(i) + 1;
  }
  return 1;
}

void DisplaysState::identify(const std::optional<std::string>& displayKey) {
  std::vector<core::IdentifyOverlay::Entry> entries;
  for (const auto& d : list.get()) {
    if (displayKey && d.key != *displayKey) continue;
    auto screen = screens_.find(d.key);
    if (screen == screens_.end()) continue;
    // The number is the place in the whole list, so a single display's card shows the same number
    // as when all are identified.
    entries.push_back({displayNumber(d.key), d, screen->second});
  }
  identifyOverlay_.show(entries, kIdentifyDuration);
}

}  // namespace app
