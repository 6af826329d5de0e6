#include <algorithm>
#include <cctype>

#include "app/AppState.h"
#include "app/ServerAddresses.h"
#include "async/CancelToken.h"
#include "async/Join.h"
#include "platform/web/WebProfile.h"

namespace app {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Spaces and tabs at both ends, not line breaks.
std::string trimBlanks(const std::string& text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const server::APIError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unbekannter Fehler";
  }
}

// Keychain changes that nobody waits for; a failure is logged by the keychain.
async::Task<void> ignoreResult(async::Task<bool> change) { co_await std::move(change); }

}  // namespace

bool AppState::rejectsToken(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const server::APIError& e) {
    return e.status() == 401 && (e.code() == "missing_token" || e.code() == "invalid_token");
  } catch (...) {
    return false;
  }
}

void AppState::expireSession() {
  auth.set(Auth::expired);
  log_->warn("Sitzung abgelaufen – aktive Player werden fortgesetzt");
}

void AppState::setPlayBase(std::string base) { playBase_ = std::move(base); }

async::Task<void> AppState::restoreSession() {
  auto session = session_;
  try {
    auto authConfig = co_await api_->authConfig();
    if (session == session_ && authConfig.play_url) {
      auto usable = usablePlayBase(*authConfig.play_url, "Server", *log_);
      if (usable && *usable != playBase_) {
        setPlayBase(*usable);
        env_.defaults->set("playURL", *authConfig.play_url);
        syncPlayers();
      }
    }
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // Without the sign-in configuration the known player address stays.
  }
  if (session != session_) co_return;
  if (!api_->token) {
    auth.set(Auth::signedOut);
    co_return;
  }
  std::exception_ptr failure;
  try {
    auto me = co_await api_->me();
    if (session != session_) co_return;
    tenant.set(me.tenant);
    auth.set(Auth::signedIn);
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (session != session_) co_return;
  if (failure) {
    if (rejectsToken(failure)) {
      expireSession();
    } else {
      // Offline or a server fault: the session stays; the next refresh loads the account.
      auth.set(Auth::signedIn);
    }
    co_return;
  }
  co_await refreshRemote();
}

async::Task<std::optional<std::string>> AppState::signIn(std::string email, std::string password) {
  std::exception_ptr failure;
  try {
    auto reply = co_await api_->login(trimBlanks(email), std::move(password));
    completeSignIn(reply.token, reply.tenant);
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return describe(failure);
  co_return std::nullopt;
}

async::Task<std::optional<std::string>> AppState::signInWithToken(std::string token) {
  auto previous = api_->token;
  api_->token = token;
  std::exception_ptr failure;
  try {
    auto me = co_await api_->me();
    completeSignIn(token, me.tenant);
  } catch (const async::Cancelled&) {
    api_->token = previous;
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    api_->token = previous;
    co_return describe(failure);
  }
  co_return std::nullopt;
}

void AppState::completeSignIn(const std::string& token, const server::Tenant& account) {
  ++session_;
  const auto& stored = config->accountEmail;
  if (stored && lowered(*stored) != lowered(account.email) && !config->assignments.empty()) {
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
  std::optional<std::pair<server::DevicesResponse, server::PagesResponse>> replies;
  std::exception_ptr failure;
  try {
    auto both = async::whenAll(api_->devices(), api_->pages());
    replies = co_await std::move(both);
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // A sign-out or another account meanwhile: these are not the current account's data.
  if (session != session_) co_return;
  if (failure) {
    if (rejectsToken(failure) && auth.get() == Auth::signedIn) expireSession();
    co_return;
  }
  remoteDevices.set(std::move(replies->first.devices));
  pages.set(std::move(replies->second.pages));
  remoteLoaded.set(true);

  bool renamed = false;
  auto next = config.get();
  for (auto& a : next.assignments) {
    for (const auto& d : remoteDevices.get()) {
      if (d.id != a.deviceID) continue;
      if (d.name && !d.name->empty() && *d.name != a.name) {
        a.name = *d.name;
        renamed = true;
      }
      break;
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
  std::optional<server::Sequence> sequence;
  bool gone = false;
  try {
    sequence = co_await api_->sequence(id);
  } catch (const async::Cancelled&) {
    throw;
  } catch (const server::APIError& e) {
    gone = e.status() == 404;
  } catch (const std::exception&) {
    // Offline or a server fault: the sequence shown stays.
  }
  if (session != session_) co_return;
  if (sequence) {
    auto all = sequences.get();
    all.insert_or_assign(id, std::move(*sequence));
    sequences.set(std::move(all));
  } else if (gone && sequences->contains(id)) {
    auto all = sequences.get();
    all.erase(id);
    sequences.set(std::move(all));
  }
}

}  // namespace app
