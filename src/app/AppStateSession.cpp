#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>

#include "app/AppState.h"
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

void AppState::expireSession() {
  auth.set(Auth::expired);
  log_->warn("Sitzung abgelaufen – aktive Player werden fortgesetzt");
}

void AppState::setPlayBase(std::string base) { playBase_ = std::move(base); }

async::Task<void> AppState::learnPlayBase() {
  auto authConfig = co_await outcomeOf(api_->authConfig());
  // Without the sign-in configuration the known player address stays.
  if (!authConfig.value) co_return;
  playBaseAsked_ = true;
  if (!authConfig.value->play_url) co_return;
  const auto& offered = *authConfig.value->play_url;
  auto usable = usablePlayBase(offered, "Server", *log_);
  if (usable && *usable != playBase_) {
    setPlayBase(*usable);
    env_.defaults->set("playURL", offered);
    // The players whose address changed load their pages from the new base.
    syncPlayers();
  }
}

async::Task<void> AppState::restoreSession() {
  auto session = session_;
  co_await learnPlayBase();
  if (session != session_) co_return;
  if (!api_->token) {
    auth.set(Auth::signedOut);
    co_return;
  }
  auto me = co_await outcomeOf(api_->me());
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

async::Task<std::optional<std::string>> AppState::signIn(std::string email, std::string password) {
  auto reply = co_await outcomeOf(api_->login(trimBlanks(email), std::move(password)));
  if (reply.failure) co_return describe(reply.failure);
  completeSignIn(reply.value->token, reply.value->tenant);
  co_return std::nullopt;
}

async::Task<std::optional<std::string>> AppState::signInWithToken(std::string token) {
  // The client keeps the running session's token until the new one has proved itself: a
  // refresh meanwhile neither expires the session nor loads another account's screens.
  auto me = co_await outcomeOf(api_->me(token));
  if (me.failure) co_return describe(me.failure);
  completeSignIn(token, me.value->tenant);
  co_return std::nullopt;
}

void AppState::completeSignIn(const std::string& token, const server::Tenant& account) {
  ++session_;
  const auto& stored = config->accountEmail;
  if (stored && foldedText(*stored) != foldedText(account.email) && !config->assignments.empty()) {
    log_->warn("Konto gewechselt: " + *stored + " → " + account.email +
               ". Bisherige Bildschirmzuordnungen entfernt.");
    auto keychain = keychain_;
    for (const auto& a : config->assignments) {
      async::spawn(ignoreResult(keychain.remove(core::Keychain::deviceKey(a.deviceCode))));
      players_->removeWebsiteData(a.deviceID);
    }
    auto next = config.get();
    next.assignments.clear();
    config.set(next);
    // The players of the old account close now, not at the next successful refresh: their
    // device keys and website data are gone.
    syncPlayers();
  }
  api_->token = token;
  async::spawn(ignoreResult(keychain_.save(token, core::Keychain::kToken)));
  tenant.set(account);
  auto next = config.get();
  next.accountEmail = account.email;
  config.set(next);
  auth.set(Auth::signedIn);
  store_->save(config.get());
  log_->info("Angemeldet: " + account.email);
  own(refreshRemote());
}

void AppState::signOut() {
  ++session_;
  api_->token.reset();
  async::spawn(ignoreResult(keychain_.remove(core::Keychain::kToken)));
  tenant.set(std::nullopt);
  auth.set(Auth::signedOut);
  remoteDevices.set({});
  remoteLoaded.set(false);
  log_->info("Abgemeldet – aktive Player werden fortgesetzt");
}

async::Task<void> AppState::refreshRemote() {
  if (auth.get() != Auth::signedIn) co_return;
  auto session = session_;
  auto replies = co_await outcomeOf(async::whenAll(api_->devices(), api_->pages()));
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
  auto next = config.get();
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
    config.set(next);
    store_->save(next);
  }
  syncPlayers();

  if (auto id = selectedRemoteID.get()) {
    co_await loadSequence(*id, false);
  } else if (auto key = selectedDisplayKey.get()) {
    if (auto a = assignment(*key)) co_await loadSequence(a->deviceID, false);
  }
}

async::Task<void> AppState::loadSequence(std::string id, bool force) {
  if (auth.get() != Auth::signedIn) co_return;
  auto now = async::clock().now();
  if (!force) {
    auto at = sequenceAt_.find(id);
    if (at != sequenceAt_.end() && now - at->second < kSequenceInterval) co_return;
  }
  sequenceAt_[id] = now;
  auto session = session_;
  auto sequence = co_await outcomeOf(api_->sequence(id));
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

}  // namespace app
