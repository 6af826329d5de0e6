#include "app/SessionState.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>

#include "app/FoldedText.h"
#include "app/ServerAddresses.h"
#include "app/ServerCall.h"
#include "async/CancelToken.h"
#include "async/Join.h"
#include "platform/web/WebProfile.h"

namespace app {

namespace {

// Keychain changes that nobody waits for; a failure is logged by the keychain.
async::Task<void> ignoreResult(async::Task<bool> change) { co_await std::move(change); }

}  // namespace

SessionState::SessionState(StateParts& parts, platform::UserDefaults& defaults)
    : parts_(parts), defaults_(defaults), playBase_(derivedPlayBase(parts.api.base())) {
  if (auto stored = defaults_.string("playURL")) {
    if (auto usable = usablePlayBase(*stored, "playURL", parts_.log)) playBase_ = *usable;
  }
}

void SessionState::expireSession() {
  auth.set(Auth::expired);
  parts_.log.warn("Sitzung abgelaufen – aktive Player werden fortgesetzt");
}

async::Task<void> SessionState::learnPlayBase() {
  auto authConfig = co_await outcomeOf(parts_.api.authConfig());
  // Without the sign-in configuration the known player address stays.
  if (!authConfig.value) co_return;
  playBaseAsked_ = true;
  if (!authConfig.value->play_url) co_return;
  const auto& offered = *authConfig.value->play_url;
  auto usable = usablePlayBase(offered, "Server", parts_.log);
  if (usable && *usable != playBase_) {
    playBase_ = *usable;
    defaults_.set("playURL", offered);
    // The players whose address changed load their pages from the new base.
    syncPlayers();
  }
}

async::Task<void> SessionState::restoreSession() {
  auto session = session_;
  co_await learnPlayBase();
  if (session != session_) co_return;
  if (!parts_.api.token) {
    auth.set(Auth::signedOut);
    co_return;
  }
  auto me = co_await outcomeOf(parts_.api.me());
  if (session != session_) co_return;
  if (me.failure) {
    if (rejectsToken(me.failure)) {
      expireSession();
    } else {
      // Offline or a server fault: the session stays; the next refresh loads the account.
      auth.set(Auth::signedIn);
    }
    co_return;
  }
  tenant.set(me.value->tenant);
  auth.set(Auth::signedIn);
  co_await refreshRemote();
}

async::Task<std::optional<std::string>> SessionState::signIn(std::string email,
                                                             std::string password) {
  auto reply = co_await outcomeOf(parts_.api.login(trimBlanks(email), std::move(password)));
  if (reply.failure) co_return describe(reply.failure);
  completeSignIn(reply.value->token, reply.value->tenant);
  co_return std::nullopt;
}

async::Task<std::optional<std::string>> SessionState::signInWithToken(std::string token) {
  // The client keeps the running session's token until the new one has proved itself: a
  // refresh meanwhile neither expires the session nor loads another account's screens.
  auto me = co_await outcomeOf(parts_.api.me(token));
  if (me.failure) co_return describe(me.failure);
  completeSignIn(token, me.value->tenant);
  co_return std::nullopt;
}

void SessionState::completeSignIn(const std::string& token, const server::Tenant& account) {
  ++session_;
  const auto& stored = parts_.config->accountEmail;
  if (stored && foldedText(*stored) != foldedText(account.email) &&
      !parts_.config->assignments.empty()) {
    parts_.log.warn("Konto gewechselt: " + *stored + " → " + account.email +
                    ". Bisherige Bildschirmzuordnungen entfernt.");
    auto keychain = parts_.keychain;
    for (const auto& a : parts_.config->assignments) {
      async::spawn(ignoreResult(keychain.remove(core::Keychain::deviceKey(a.deviceCode))));
      parts_.players.removeWebsiteData(a.deviceID);
    }
    auto next = parts_.config.get();
    next.assignments.clear();
    parts_.config.set(next);
    // The players of the old account close now, not at the next successful refresh: their
    // device keys and website data are gone.
    syncPlayers();
  }
  parts_.api.token = token;
  async::spawn(ignoreResult(parts_.keychain.save(token, core::Keychain::kToken)));
  tenant.set(account);
  auto next = parts_.config.get();
  next.accountEmail = account.email;
  parts_.config.set(next);
  auth.set(Auth::signedIn);
  parts_.store.save(parts_.config.get());
  parts_.log.info("Angemeldet: " + account.email);
  parts_.own(refreshRemote());
}

void SessionState::signOut() {
  ++session_;
  parts_.api.token.reset();
  async::spawn(ignoreResult(parts_.keychain.remove(core::Keychain::kToken)));
  tenant.set(std::nullopt);
  auth.set(Auth::signedOut);
  remoteDevices.set({});
  remoteLoaded.set(false);
  parts_.log.info("Abgemeldet – aktive Player werden fortgesetzt");
}

async::Task<void> SessionState::refreshRemote() {
  if (auth.get() != Auth::signedIn) co_return;
  auto session = session_;
  auto replies = co_await outcomeOf(async::whenAll(parts_.api.devices(), parts_.api.pages()));
  // A sign-out or another account meanwhile: these are not the current account's data.
  if (session != session_) co_return;
  if (replies.failure) {
    if (rejectsToken(replies.failure) && auth.get() == Auth::signedIn) expireSession();
    co_return;
  }
  remoteDevices.set(std::move(replies.value->first.devices));
  pages.set(std::move(replies.value->second.pages));
  remoteLoaded.set(true);

  bool renamed = false;
  auto next = parts_.config.get();
  std::unordered_map<std::string, const server::RemoteDevice*> byID;
  for (const auto& d : remoteDevices.get()) byID.emplace(d.id, &d);  // the first of an ID counts
  for (auto& a : next.assignments) {
    auto found = byID.find(a.deviceID);
    if (found == byID.end()) continue;
    const auto& d = *found->second;
    if (d.name && !d.name->empty() && *d.name != a.name) {
      a.name = *d.name;
      renamed = true;
    }
  }
  if (renamed) {
    parts_.config.set(next);
    parts_.store.save(next);
  }
  syncPlayers();

  if (auto id = shownScreen()) co_await loadSequence(*id, false);
}

async::Task<void> SessionState::loadSequence(std::string id, bool force) {
  if (auth.get() != Auth::signedIn) co_return;
  auto now = async::clock().now();
  if (!force) {
    auto at = sequenceAt_.find(id);
    if (at != sequenceAt_.end() && now - at->second < kSequenceInterval) co_return;
  }
  sequenceAt_[id] = now;
  auto session = session_;
  auto sequence = co_await outcomeOf(parts_.api.sequence(id));
  if (session != session_) co_return;
  // A screen the server does not know has no sequence; other failures keep the one shown.
  if (sequence.value) {
    auto all = sequences.get();
    all.insert_or_assign(id, std::move(*sequence.value));
    sequences.set(std::move(all));
  } else if (isNotFound(sequence.failure) && sequences->contains(id)) {
    auto all = sequences.get();
    all.erase(id);
    sequences.set(std::move(all));
  }
}

std::optional<server::RemoteDevice> SessionState::remoteDevice(const core::Assignment& a) const {
  for (const auto& d : remoteDevices.get()) {
    if (d.id == a.deviceID) return d;
  }
  return std::nullopt;
}

bool SessionState::isRemovedInAccount(const core::Assignment& a) const {
  return remoteLoaded.get() && !remoteDevice(a);
}

}  // namespace app
