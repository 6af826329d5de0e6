/*
 * Manages the assignments that tie the account's screens to the displays of this computer.
 * Creating, taking over and deleting are coroutines that ask the server first and change the
 * configuration only after it has agreed; `displays_.syncPlayers` then brings the players in line.
 * These three share `busy`, which a guard clears on every way out. Failures end in `reportError`,
 * which shows and logs them and marks the session as expired when the token was rejected. Moving
 * and switching a screen take effect locally at once.
 */
#include "app/ScreensState.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "app/FoldedText.h"
#include "app/ServerCall.h"
#include "async/CancelToken.h"
#include "platform/http/Url.h"
#include "platform/web/WebProfile.h"

namespace app {

namespace {

// White space at both ends, line breaks included.
std::string trimSpace(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n\v\f");
  // Text made of white space alone becomes empty, which `renameScreen` treats as no name.
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// Case-folded, so the order does not depend on the locale; the folded texts compare by their
// UTF-8 bytes, which is their Unicode order.
std::string sortName(const std::optional<std::string>& name) {
  // A screen without a name sorts as empty text and so comes first within its group.
  return foldedText(name.value_or(""));
}

// The device IDs of the saved assignments.
std::unordered_set<std::string> assignedIDs(const core::AppConfig& config) {
  // A set, so that checking thousands of remote screens does not search the assignments each time.
  std::unordered_set<std::string> ids;
  for (const auto& a : config.assignments) ids.insert(a.deviceID);
  return ids;
}

std::string orientationOf(const core::DisplayInfo& d) {
  // A square display counts as landscape: 1080 by 1920 is portrait, 1080 by 1080 is not.
  return d.width < d.height ? "portrait" : "landscape";
}

core::Assignment newAssignment(const core::DisplayInfo& display, const std::string& id,
                               const std::string& code, const std::string& name) {
  core::Assignment a;
  a.displayKey = display.key;
  // Filled by position, so the order here must match the fields of the fingerprint.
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
  // Exceptions must end here, as nobody awaits the result. The strings are taken by value because
  // the caller has moved on by the time the request runs.
  try {
    co_await api->setOrientation(std::move(id), std::move(orientation));
  } catch (const std::exception&) {
  }
}

// Clears `busy` when the operation ends, on every path; nothing once the state is gone.
class BusyUntilDone {
 public:
  BusyUntilDone(std::weak_ptr<ScreensState*> state, async::Published<bool>& busy)
      : state_(std::move(state)), busy_(busy) {}
  ~BusyUntilDone() {
    // `busy_` refers to a member of the state, so it may be touched only while the state still
    // exists. The coroutine holding this guard can end later than that.
    if (!state_.expired()) busy_.set(false);
  }
  BusyUntilDone(const BusyUntilDone&) = delete;
  BusyUntilDone& operator=(const BusyUntilDone&) = delete;

 private:
  std::weak_ptr<ScreensState*> state_;
  async::Published<bool>& busy_;
};

}  // namespace

ScreensState::ScreensState(StateParts& parts, SessionState& session, DisplaysState& displays,
                           async::Published<std::optional<std::string>>& notice,
                           const AppEnvironment& env)
    : parts_(parts),
      session_(session),
      displays_(displays),
      notice_(notice),
      env_(env),
      weak_(weakPart(parts, &self_)) {}

void ScreensState::reportError(const std::exception& error) {
  // Copying through the base reference would cut the exception down to `std::exception`. Keeping
  // the `APIError` type lets the overload below still recognise a rejected token; other types pass
  // on only their text.
  if (auto* api = dynamic_cast<const server::APIError*>(&error)) {
    reportError(std::make_exception_ptr(*api));
  } else {
    reportError(std::make_exception_ptr(std::runtime_error(error.what())));
  }
}

void ScreensState::reportError(std::exception_ptr error) {
  if (rejectsToken(error)) session_.auth.set(SessionState::Auth::expired);
  auto text = describe(error);
  notice_.set(text);
  parts_.log.error(text);
}

void ScreensState::openInAccount(const std::string& id) {
  // Without a usable ID or a handler for addresses, nothing opens.
  if (platform::web::WebProfile::uuidFolderName(id).empty() || !env_.openAddress) return;
  auto address = platform::http::appendToPath(
      parts_.api.base(), "app/bildschirme/" + platform::http::encodeSegment(id));
  if (address) env_.openAddress(*address);
}

std::vector<server::RemoteDevice> ScreensState::otherScreens() const {
  // Each name is folded once, not once per comparison: an account may have thousands.
  const auto assigned = assignedIDs(parts_.config.get());
  struct Entry {
    bool online;
    std::string name;
    const server::RemoteDevice* device;
  };
  std::vector<Entry> entries;
  for (const auto& d : session_.remoteDevices.get()) {
    if (!assigned.count(d.id)) entries.push_back({d.online, sortName(d.name), &d});
  }
  // Online screens come first, then names in order: an offline "Alpha", an online "Zoo" and an
  // online "Beta" become "Beta", "Zoo", "Alpha". The stable sort leaves equal names in the order
  // of the account's list.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.online != b.online) return a.online;
    return a.name < b.name;
  });
  std::vector<server::RemoteDevice> out;
  out.reserve(entries.size());
  // Whole devices are copied only now; the sort has moved just the small entries.
  for (const auto& e : entries) out.push_back(*e.device);
  return out;
}

std::vector<server::RemoteDevice> ScreensState::takeoverCandidates() const {
  const auto assigned = assignedIDs(parts_.config.get());
  std::vector<server::RemoteDevice> out;
  for (const auto& d : session_.remoteDevices.get()) {
    // A screen that already has a player is not offered, nor is one assigned here.
    if (!assigned.count(d.id) && !d.player_id) out.push_back(d);
  }
  return out;
}

std::vector<core::Assignment> ScreensState::detachedAssignments() const {
  std::vector<core::Assignment> out;
  // Only the display key decides. Assignments that are switched off are listed too, as long as
  // their display is missing.
  for (const auto& a : parts_.config->assignments) {
    bool present = std::any_of(displays_.list->begin(), displays_.list->end(),
                               [&](const auto& d) { return d.key == a.displayKey; });
    if (!present) out.push_back(a);
  }
  return out;
}

// The steps build on each other: register, store the key, claim under a name, then assign. The
// arguments are taken by value because they are needed after waits, when the caller's own may be
// gone.
async::Task<void> ScreensState::createScreen(core::DisplayInfo display, std::string name) {
  // One creation at a time (and none during a take-over or removal): a second one for the same
  // display would register a screen whose assignment the first replaces.
  if (busy.get()) co_return;
  busy.set(true);
  BusyUntilDone done(weak_, busy);
  auto registered = co_await outcomeOf(parts_.api.registerScreen(orientationOf(display)));
  // `value` may be read only once `failure` has been ruled out; the same holds for each outcome
  // below.
  if (registered.failure) co_return reportError(registered.failure);
  const auto code = registered.value->device_code;
  auto keyItem = core::Keychain::deviceKey(code);
  if (!co_await parts_.keychain.save(registered.value->device_key, keyItem)) {
    // Without its key the screen could not play here; the server keeps it unclaimed.
    co_return reportError(std::runtime_error(
        "Der Geräteschlüssel des neuen Bildschirms konnte nicht im Schlüsselbund gespeichert "
        "werden."));
  }
  auto trimmed = trimBlanks(name);
  auto claimed = co_await outcomeOf(parts_.api.claim(code, trimmed));
  if (claimed.failure) {
    // No assignment will ever refer to this key, so it does not stay behind in the keyring.
    co_await parts_.keychain.remove(keyItem);
    co_return reportError(claimed.failure);
  }
  // The name the server returns wins over the one entered.
  auto assignedName = claimed.value->name.value_or(trimmed);
  parts_.changeConfig([&](core::AppConfig& c) {
    // A display carries one assignment, so an earlier one for the same display gives way.
    std::erase_if(c.assignments, [&](const auto& a) { return a.displayKey == display.key; });
    c.assignments.push_back(newAssignment(display, claimed.value->id, code, assignedName));
  });
  // Adds the new screen to the list right away instead of leaving it out until the refresh has
  // finished.
  auto devices = session_.remoteDevices.get();
  devices.push_back(*claimed.value);
  session_.remoteDevices.set(std::move(devices));
  parts_.log.info("QUORVEL-Bildschirm „" + assignedName + "“ (" + code + ") für Display „" +
                  display.name + "“ erstellt");
  co_await session_.refreshRemote();
  displays_.syncPlayers();
}

async::Task<void> ScreensState::takeOver(std::string id, core::DisplayInfo display) {
  // Unlike `createScreen`, this never replaces: an occupied display or a screen already assigned
  // here ends it before the server is asked.
  if (displays_.assignment(display.key) || hasAssignment(id)) co_return;
  busy.set(true);
  BusyUntilDone done(weak_, busy);
  auto taken = co_await outcomeOf(parts_.api.takeover(id));
  if (taken.failure) co_return reportError(taken.failure);
  const auto device = taken.value->device;
  if (!co_await parts_.keychain.save(taken.value->device_key,
                                     core::Keychain::deviceKey(device.device_code))) {
    co_return reportError(std::runtime_error(
        "Der Geräteschlüssel des übernommenen Bildschirms konnte nicht im Schlüsselbund "
        "gespeichert werden."));
  }
  // A screen without a name is listed under its device code.
  auto name = device.name.value_or(device.device_code);
  parts_.changeConfig([&](core::AppConfig& c) {
    c.assignments.push_back(newAssignment(display, device.id, device.device_code, name));
  });
  parts_.log.info("QUORVEL-Bildschirm „" + name + "“ (" + device.device_code +
                  ") übernommen für Display „" + display.name + "“");
  // Not awaited, so a slow answer does not hold up the steps below. `createScreen` needs no such
  // call, since it registers with the orientation.
  parts_.own(sendOrientation(&parts_.api, device.id, orientationOf(display)));
  co_await session_.refreshRemote();
  co_await session_.loadSequence(device.id, true);
  displays_.syncPlayers();
}

void ScreensState::moveAssignment(const std::string& deviceID, const core::DisplayInfo& target) {
  // Works on a copy that is published once, so observers do not see two screens on one display
  // halfway through.
  auto next = parts_.config.get();
  auto moved = std::find_if(next.assignments.begin(), next.assignments.end(),
                            [&](const auto& a) { return a.deviceID == deviceID; });
  if (moved == next.assignments.end()) return;
  // If the target is occupied, the two screens swap: with A on display 1 and B on display 2,
  // moving A to 2 puts B on 1. This must run before `moved` is overwritten, because B takes over
  // A's old key and fingerprint.
  for (auto& other : next.assignments) {
    if (&other != &*moved && other.displayKey == target.key) {
      other.displayKey = moved->displayKey;
      other.fingerprint = moved->fingerprint;
    }
  }
  moved->displayKey = target.key;
  // Only the fingerprint of this temporary assignment is used, so its ID, code and name can stay
  // empty.
  moved->fingerprint = newAssignment(target, "", "", "").fingerprint;
  auto name = moved->name;
  parts_.config.set(next);
  parts_.store.save(next);
  parts_.log.info("„" + name + "“ wird jetzt auf „" + target.name + "“ wiedergegeben");
  displays_.syncPlayers();
  parts_.own(sendOrientation(&parts_.api, deviceID, orientationOf(target)));
}

// Applies `change` to a copy of the configuration, then publishes, saves and syncs the players. An
// unknown ID returns false and touches nothing.
bool ScreensState::changeAssignment(const std::string& deviceID,
                                    const std::function<void(core::Assignment&)>& change) {
  auto next = parts_.config.get();
  auto it = std::find_if(next.assignments.begin(), next.assignments.end(),
                         [&](const auto& a) { return a.deviceID == deviceID; });
  if (it == next.assignments.end()) return false;
  change(*it);
  parts_.config.set(next);
  parts_.store.save(next);
  displays_.syncPlayers();
  return true;
}

bool ScreensState::hasAssignment(const std::string& deviceID) const {
  const auto& list = parts_.config->assignments;
  return std::any_of(list.begin(), list.end(),
                     [&](const auto& a) { return a.deviceID == deviceID; });
}

void ScreensState::setEnabled(bool enabled, const std::string& deviceID) {
  // The player itself starts or stops through the sync inside `changeAssignment`.
  changeAssignment(deviceID, [enabled](core::Assignment& a) { a.enabled = enabled; });
  parts_.log.info(std::string("Player ") + (enabled ? "gestartet" : "gestoppt") + ": " + deviceID);
}

void ScreensState::setPlayback(const std::string& mode, const std::string& deviceID) {
  changeAssignment(deviceID, [&mode](core::Assignment& a) { a.playback = mode; });
}

async::Task<void> ScreensState::renameScreen(std::string deviceID, std::string name) {
  auto trimmed = trimSpace(name);
  if (trimmed.empty()) co_return;
  // The server goes first, so a refused name is not kept locally.
  auto renamed = co_await outcomeOf(parts_.api.rename(deviceID, trimmed));
  if (renamed.failure) co_return reportError(renamed.failure);
  // Does nothing for a screen not assigned here; its new name then arrives with the refresh.
  changeAssignment(deviceID, [&trimmed](core::Assignment& a) { a.name = trimmed; });
  co_await session_.refreshRemote();
}

async::Task<void> ScreensState::deleteScreen(std::string deviceID) {
  const auto& list = parts_.config->assignments;
  auto found =
      std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.deviceID == deviceID; });
  if (found == list.end()) co_return;
  // Copied, because the entry is erased below while its code and name are still needed.
  auto a = *found;
  busy.set(true);
  BusyUntilDone done(weak_, busy);
  // A screen known to be gone from the account needs no request. If the request fails for another
  // reason, everything local stays, so the deletion can be tried again.
  if (!session_.isRemovedInAccount(a)) {
    auto deleted = co_await outcomeOf(parts_.api.deleteDevice(deviceID));
    // A screen already deleted in the account counts as deleted.
    if (deleted.failure && !isNotFound(deleted.failure)) co_return reportError(deleted.failure);
  }
  parts_.changeConfig([&](core::AppConfig& c) {
    std::erase_if(c.assignments, [&](const auto& x) { return x.deviceID == deviceID; });
  });
  // The players are synced without this assignment before its key and website data are removed.
  displays_.syncPlayers();
  co_await parts_.keychain.remove(core::Keychain::deviceKey(a.deviceCode));
  parts_.players.removeWebsiteData(deviceID);
  parts_.log.info("QUORVEL-Bildschirm „" + a.name + "“ entfernt");
  co_await session_.refreshRemote();
}

}  // namespace app
