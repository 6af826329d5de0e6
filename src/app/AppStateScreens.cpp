/*
 * Manages the account's screens on this computer: creating, taking over, moving, switching,
 * renaming and deleting them. Operations that need the server ask it first and change the local
 * configuration only after it has agreed, so a failed request leaves the assignments as they were.
 * Each change is published and saved, then syncPlayers brings the players in line. Failures go
 * through reportError to the notice and the log, while a cancellation is passed on without a
 * message. Creating, taking over and deleting set busy, which has to be cleared on every way out.
 */
#include <algorithm>
#include <cctype>

#include "app/AppState.h"
#include "async/CancelToken.h"
#include "platform/http/Url.h"
#include "platform/web/WebProfile.h"

namespace app {

namespace {

// Strips spaces and tabs only; a line break at either end stays, unlike in trimSpace.
std::string trimBlanks(const std::string& text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// White space at both ends, line breaks included.
std::string trimSpace(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// Lower case of ASCII letters, so the order does not depend on the locale; other characters
// compare by their UTF-8 bytes, which is their Unicode order.
std::string sortName(const std::optional<std::string>& name) {
  // A missing name counts as empty and sorts first. "Zoo" becomes "zoo" and follows "anna"; an "Ä"
  // is left alone and sorts after "z".
  std::string text = name.value_or("");
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A square display counts as landscape.
std::string orientationOf(const core::DisplayInfo& d) {
  return d.width < d.height ? "portrait" : "landscape";
}

// Starts enabled with playback "auto". moveAssignment also calls it with empty names, just to
// obtain the fingerprint of a display.
core::Assignment newAssignment(const core::DisplayInfo& display, const std::string& id,
                               const std::string& code, const std::string& name) {
  core::Assignment a;
  a.displayKey = display.key;
  a.fingerprint = {display.vendorID,   display.modelID,     display.serial, display.name,
                   display.pixelWidth, display.pixelHeight, display.x,      display.y};
  a.deviceID = id;
  a.deviceCode = code;
  a.name = name;
  a.enabled = true;
  a.playback = "auto";
  return a;
}

// Sends the display's orientation for a screen; nothing waits for it and failures are
// silent.
async::Task<void> sendOrientation(server::APIClient* api, std::string id, std::string orientation) {
  // The strings are taken by value because callers spawn this and return while the request may
  // still be waiting.
  try {
    co_await api->setOrientation(std::move(id), std::move(orientation));
  } catch (const std::exception&) {
  }
}

}  // namespace

void AppState::reportError(const std::exception& error) {
  if (auto* api = dynamic_cast<const server::APIError*>(&error)) {
    // Only these two codes mean that the sign-in has lapsed. A 401 with another code is reported
    // like any other error and leaves auth unchanged.
    if (api->status() == 401 &&
        (api->code() == "missing_token" || api->code() == "invalid_token")) {
      auth.set(Auth::expired);
    }
    notice.set(api->description());
    log_->error(api->description());
    return;
  }
  notice.set(std::string(error.what()));
  log_->error(error.what());
}

// Lets a coroutine store an exception and deal with it after the catch block, where co_await is
// allowed again. The pointer must not be null, so callers test it first. Anything not derived from
// std::exception is reported with a general text.
void AppState::reportError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    reportError(e);
  } catch (...) {
    reportError(std::runtime_error("Unbekannter Fehler"));
  }
}

void AppState::openInAccount(const std::string& id) {
  // Does nothing for an id that uuidFolderName turns into an empty name, or when the environment
  // cannot open addresses.
  if (platform::web::WebProfile::uuidFolderName(id).empty() || !env_.openAddress) return;
  auto address = platform::http::appendToPath(
      api_->base(), "app/bildschirme/" + platform::http::encodeSegment(id));
  if (address) env_.openAddress(*address);
}

std::vector<server::RemoteDevice> AppState::otherScreens() const {
  std::vector<server::RemoteDevice> out;
  for (const auto& d : remoteDevices.get()) {
    bool assigned = std::any_of(config->assignments.begin(), config->assignments.end(),
                                [&](const auto& a) { return a.deviceID == d.id; });
    if (!assigned) out.push_back(d);
  }
  // Online screens come first, then names in order: an online "Zoo" precedes an offline "Anna".
  // Equal entries keep the account's order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.online != b.online) return a.online;
    return sortName(a.name) < sortName(b.name);
  });
  return out;
}

std::vector<server::RemoteDevice> AppState::assignedScreens() const {
  std::vector<server::RemoteDevice> out;
  for (const auto& d : remoteDevices.get()) {
    bool assigned = std::any_of(config->assignments.begin(), config->assignments.end(),
                                [&](const auto& a) { return a.deviceID == d.id; });
    // Leaves the screens that have neither an assignment on this computer nor a player_id, in the
    // account's order.
    if (!assigned && !d.player_id) out.push_back(d);
  }
  return out;
}

std::optional<server::RemoteDevice> AppState::remoteDevice(const core::Assignment& a) const {
  for (const auto& d : remoteDevices.get()) {
    if (d.id == a.deviceID) return d;
  }
  return std::nullopt;
}

// False until the account's list has loaded. deleteScreen depends on this: it skips the server
// request for a screen that counts as removed.
bool AppState::isRemovedInAccount(const core::Assignment& a) const {
  return remoteLoaded.get() && !remoteDevice(a);
}

std::vector<core::Assignment> AppState::detachedAssignments() const {
  std::vector<core::Assignment> out;
  for (const auto& a : config->assignments) {
    // Compares the stored key, which syncPlayers corrects when it recognises a display under a new
    // one.
    bool present = std::any_of(displays->begin(), displays->end(),
                               [&](const auto& d) { return d.key == a.displayKey; });
    if (!present) out.push_back(a);
  }
  return out;
}

// Runs in a fixed order: register the screen, store its key, claim it under the given name, then
// assign it. The key is stored before the claim, so a screen that cannot play here is never
// claimed.
async::Task<void> AppState::createScreen(core::DisplayInfo display, std::string name) {
  busy.set(true);
  std::exception_ptr failure;
  std::optional<server::Registered> registered;
  try {
    registered = co_await api_->registerScreen(orientationOf(display));
  } catch (const async::Cancelled&) {
    // A cancellation skips the code below, so busy is cleared here before it is passed on.
    busy.set(false);
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportError(failure);
    busy.set(false);
    co_return;
  }
  auto keyItem = core::Keychain::deviceKey(registered->device_code);
  if (!co_await keychain_.save(registered->device_key, keyItem)) {
    // Without its key the screen could not play here; the server keeps it unclaimed.
    reportError(
        std::runtime_error("Der Geräteschlüssel des neuen Bildschirms konnte nicht im "
                           "Schlüsselbund gespeichert werden."));
    busy.set(false);
    co_return;
  }
  auto trimmed = trimBlanks(name);
  std::optional<server::RemoteDevice> claimed;
  try {
    claimed = co_await api_->claim(registered->device_code, trimmed);
  } catch (const async::Cancelled&) {
    busy.set(false);
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No assignment will refer to this key after a failed claim, so it is not left in the keyring.
    co_await keychain_.remove(keyItem);
    reportError(failure);
    busy.set(false);
    co_return;
  }
  // The name returned by the server wins; the typed one is used only when none comes back.
  auto assignedName = claimed->name.value_or(trimmed);
  changeConfig([&](core::AppConfig& c) {
    // A display holds one assignment, so the new screen replaces whatever was assigned to it.
    std::erase_if(c.assignments, [&](const auto& a) { return a.displayKey == display.key; });
    c.assignments.push_back(
        newAssignment(display, claimed->id, registered->device_code, assignedName));
  });
  // Adds the screen to the known list at once. Otherwise, with the list already loaded, it would
  // count as removed in the account and syncPlayers would leave it out.
  auto devices = remoteDevices.get();
  devices.push_back(*claimed);
  remoteDevices.set(std::move(devices));
  log_->info("QUORVEL-Bildschirm „" + assignedName + "“ (" + registered->device_code +
             ") für Display „" + display.name + "“ erstellt");
  co_await refreshRemote();
  syncPlayers();
  busy.set(false);
}

async::Task<void> AppState::takeOver(std::string id, core::DisplayInfo display) {
  const auto& list = config->assignments;
  // Unlike createScreen, this replaces nothing: if the display is taken or the screen is already
  // assigned here, it returns before any request.
  if (assignment(display.key) ||
      std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.deviceID == id; })) {
    co_return;
  }
  busy.set(true);
  std::exception_ptr failure;
  std::optional<server::Takeover> taken;
  try {
    taken = co_await api_->takeover(id);
  } catch (const async::Cancelled&) {
    busy.set(false);
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportError(failure);
    busy.set(false);
    co_return;
  }
  const auto& device = taken->device;
  if (!co_await keychain_.save(taken->device_key, core::Keychain::deviceKey(device.device_code))) {
    reportError(
        std::runtime_error("Der Geräteschlüssel des übernommenen Bildschirms konnte "
                           "nicht im Schlüsselbund gespeichert werden."));
    busy.set(false);
    co_return;
  }
  // A screen without a name is listed under its device code.
  auto name = device.name.value_or(device.device_code);
  changeConfig([&](core::AppConfig& c) {
    c.assignments.push_back(newAssignment(display, device.id, device.device_code, name));
  });
  log_->info("QUORVEL-Bildschirm „" + name + "“ (" + device.device_code +
             ") übernommen für Display „" + display.name + "“");
  // Not awaited, so a slow or failed request does not hold up the takeover.
  async::spawn(sendOrientation(api_.get(), device.id, orientationOf(display)));
  co_await refreshRemote();
  co_await loadSequence(device.id, true);
  syncPlayers();
  busy.set(false);
}

// Swaps rather than overwrites. With A on display 1 and B on display 2, moving A to 2 puts B on 1.
// The other assignment has to take over the old key and fingerprint before the moved one receives
// its new values.
void AppState::moveAssignment(const std::string& deviceID, const core::DisplayInfo& target) {
  auto next = config.get();
  // Points into the copy, and stays valid because the loop below changes elements without adding
  // or removing them.
  auto moved = std::find_if(next.assignments.begin(), next.assignments.end(),
                            [&](const auto& a) { return a.deviceID == deviceID; });
  if (moved == next.assignments.end()) return;
  for (auto& other : next.assignments) {
    if (&other != &*moved && other.displayKey == target.key) {
      other.displayKey = moved->displayKey;
      other.fingerprint = moved->fingerprint;
    }
  }
  moved->displayKey = target.key;
  moved->fingerprint = newAssignment(target, "", "", "").fingerprint;
  auto name = moved->name;
  config.set(next);
  store_->save(next);
  log_->info("„" + name + "“ wird jetzt auf „" + target.name + "“ wiedergegeben");
  syncPlayers();
  async::spawn(sendOrientation(api_.get(), deviceID, orientationOf(target)));
}

void AppState::setEnabled(bool enabled, const std::string& deviceID) {
  auto next = config.get();
  auto it = std::find_if(next.assignments.begin(), next.assignments.end(),
                         [&](const auto& a) { return a.deviceID == deviceID; });
  if (it != next.assignments.end()) {
    it->enabled = enabled;
    config.set(next);
    store_->save(next);
    // Starts or stops the player: syncPlayers makes no target of a disabled assignment.
    syncPlayers();
  }
  log_->info(std::string("Player ") + (enabled ? "gestartet" : "gestoppt") + ": " + deviceID);
}

void AppState::setPlayback(const std::string& mode, const std::string& deviceID) {
  auto next = config.get();
  auto it = std::find_if(next.assignments.begin(), next.assignments.end(),
                         [&](const auto& a) { return a.deviceID == deviceID; });
  // An unknown screen changes nothing. The mode is stored as given, without a check of its value.
  if (it == next.assignments.end()) return;
  it->playback = mode;
  config.set(next);
  store_->save(next);
  syncPlayers();
}

async::Task<void> AppState::renameScreen(std::string deviceID, std::string name) {
  auto trimmed = trimSpace(name);
  // A name of nothing but white space is ignored without a message.
  if (trimmed.empty()) co_return;
  std::exception_ptr failure;
  try {
    co_await api_->rename(deviceID, trimmed);
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportError(failure);
    co_return;
  }
  // The configuration is read only now, because it may have changed while the request was waiting.
  // A screen without an assignment here is still renamed in the account.
  auto next = config.get();
  auto it = std::find_if(next.assignments.begin(), next.assignments.end(),
                         [&](const auto& a) { return a.deviceID == deviceID; });
  if (it != next.assignments.end()) {
    it->name = trimmed;
    config.set(next);
    store_->save(next);
    syncPlayers();
  }
  co_await refreshRemote();
}

async::Task<void> AppState::deleteScreen(std::string deviceID) {
  const auto& list = config->assignments;
  auto found =
      std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.deviceID == deviceID; });
  if (found == list.end()) co_return;
  // A copy, since the awaits below can let the list change and changeConfig erases this entry,
  // while the code, name and id are needed to the end.
  auto a = *found;
  busy.set(true);
  if (!isRemovedInAccount(a)) {
    std::exception_ptr failure;
    try {
      co_await api_->deleteDevice(deviceID);
    } catch (const async::Cancelled&) {
      busy.set(false);
      throw;
    } catch (const server::APIError& e) {
      // A 404 means the screen is already gone from the account, so the local removal goes ahead.
      // Other errors stop here and keep the assignment.
      if (e.status() != 404) failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      reportError(failure);
      busy.set(false);
      co_return;
    }
  }
  changeConfig([&](core::AppConfig& c) {
    std::erase_if(c.assignments, [&](const auto& x) { return x.deviceID == deviceID; });
  });
  // Takes the screen out of the player targets before its key and website data are removed.
  syncPlayers();
  co_await keychain_.remove(core::Keychain::deviceKey(a.deviceCode));
  players_->removeWebsiteData(deviceID);
  log_->info("QUORVEL-Bildschirm „" + a.name + "“ entfernt");
  co_await refreshRemote();
  busy.set(false);
}

}  // namespace app
