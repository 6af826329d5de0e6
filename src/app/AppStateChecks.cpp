// The system check: one run refreshes what it can, measures the server and the player host,
// and publishes its rows; a row's fix is applied on request.

#include <chrono>
#include <type_traits>

#include "app/AppState.h"
#include "async/Background.h"
#include "async/CancelToken.h"
#include "async/Sleep.h"
#include "platform/http/Session.h"
#include "platform/http/Url.h"

namespace app {

namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(10);
constexpr std::uint64_t kProbeMaxBody = 64 * 1024;

// What the check reads from the desktop, on a worker: files of the login item and of the
// display manager, and the installed settings panels.
struct DesktopFacts {
  bool autostartOn = false;
  std::optional<std::string> autoLoginUser;
  std::optional<std::string> displaySettingsApp;
  std::optional<std::string> usersSettingsApp;
};

template <class List>
std::optional<std::string> firstInstalled(const std::function<bool(const std::string&)>& has,
                                          const List& ids) {
  if (!has) return std::nullopt;
  for (auto id : ids) {
    if (has(std::string(id))) return std::string(id);
  }
  return std::nullopt;
}

diagnostics::SignInState signInState(AppState::Auth auth) {
  switch (auth) {
    case AppState::Auth::signedIn:
      return diagnostics::SignInState::signedIn;
    case AppState::Auth::signedOut:
      return diagnostics::SignInState::signedOut;
    case AppState::Auth::expired:
      return diagnostics::SignInState::expired;
    case AppState::Auth::unknown:
      break;
  }
  return diagnostics::SignInState::unknown;
}

}  // namespace

async::Task<diagnostics::Reachability> probeReachability(std::string address) {
  platform::http::Session session(server::APIClient::userAgent());
  platform::http::Request request;
  request.method = "HEAD";
  request.url = std::move(address);
  request.idleTimeout = kProbeTimeout;
  request.maxBody = kProbeMaxBody;
  auto started = async::clock().now();
  try {
    auto response = co_await session.send(std::move(request));
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(async::clock().now() - started);
    co_return diagnostics::Reachability{response.status >= 1 && response.status <= 499,
                                        elapsed.count(),
                                        "Fehlercode " + std::to_string(response.status)};
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    // No connection, time-out, TLS failure, bad address: the reason is the row's text.
    co_return diagnostics::Reachability{false, 0, error.what()};
  }
}

// Ends a run on every way out: a run that ends, fails or is cancelled no longer counts as under
// way.
struct AppState::CheckRun {
  Weak state;
  std::uint64_t id;
  ~CheckRun() {
    auto s = state.lock();
    if (!s) return;
    (*s)->checkRuns_.erase(id);
    if ((*s)->checkRuns_.empty()) (*s)->checking.set(false);
  }
};

async::Task<void> AppState::runChecks() {
  const std::uint64_t run = ++lastCheckRun_;
  checkRuns_.insert(run);
  checking.set(true);
  CheckRun guard{weak(), run};

  co_await refreshHardware();
  refreshDisplays();
  co_await refreshRemote();
  // The first sample only sets the start of the second one's processor figure.
  systemLoad_->sample();
  co_await async::sleep(std::chrono::seconds(1));
  auto sample = systemLoad_->sample();
  load.set(sample);

  diagnostics::CheckInput in;
  in.networkOnline = players_->networkOnline();
  try {
    in.pingMs = co_await api_->ping();
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // Any failure of the health request is the row's finding.
  }
  in.player = co_await probeReachability(playBase_);

  // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
  auto reading = [autostart = env_.autostartEnabled, autoLogin = env_.autoLoginUser,
                  has = env_.hasApplication] {
    DesktopFacts f;
    f.autostartOn = autostart && autostart();
    if (autoLogin) f.autoLoginUser = autoLogin();
    f.displaySettingsApp = firstInstalled(has, diagnostics::kDisplaySettingsApps);
    f.usersSettingsApp = firstInstalled(has, diagnostics::kUsersSettingsApps);
    return f;
  };
  auto facts = co_await async::background(std::move(reading));
  autostartOn.set(facts.autostartOn);
  in.pinStored = (co_await keychain_.read(core::Keychain::kAdminPIN)).has_value();

  // Everything else as it stands now, after the last wait.
  in.serverHost = platform::http::hostOf(api_->base());
  in.playerHost = platform::http::hostOf(playBase_);
  in.signIn = signInState(auth.get());
  if (tenant.get()) {
    in.email = tenant.get()->email;
  } else {
    in.email = config->accountEmail;
  }
  in.displays = displays.get();
  in.hardware = hardware.get();
  in.displaySettingsApp = facts.displaySettingsApp;
  for (const auto& a : config->assignments) {
    in.players.push_back({a, players_->status(a.deviceID), remoteDevice(a), isRemovedInAccount(a)});
  }
  in.autostartOn = facts.autostartOn;
  in.autoLoginUser = facts.autoLoginUser;
  in.usersSettingsApp = facts.usersSettingsApp;
  in.kioskActive = kioskActive.get();
  in.kioskEnabled = config->kioskEnabled;
  in.playersOpen = !players_->windows().empty();
  in.keepingAwake = players_->keepingAwake();
  in.load = sample;
  in.log = log_->entries();
  in.now = async::clock().wallNow();
  auto rows = diagnostics::checkRows(in);

  // Runs may overlap (the status menu, the page, a fix): the list shown is that of the newest
  // run under way, so an older run that ends late never replaces a newer list.
  if (*checkRuns_.rbegin() != run || run < shownCheckRun_) co_return;
  shownCheckRun_ = run;
  auto problems = diagnostics::problemRows(rows).size();
  auto count = rows.size();
  checks.set(std::move(rows));
  log_->info("Systemprüfung abgeschlossen: " + std::to_string(count) + " Prüfpunkte, davon " +
             std::to_string(problems) + " mit Hinweisen");
  lastCheck.set(async::clock().wallNow());
}

void AppState::applyFix(const diagnostics::Check::Fix& fix) {
  using C = diagnostics::Check;
  std::visit(
      [this](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, C::Reload>) {
          if (auto w = players_->window(f.deviceID)) w->reload("manuell");
        } else if constexpr (std::is_same_v<F, C::Start>) {
          setEnabled(true, f.deviceID);
          own(runChecks());
        } else if constexpr (std::is_same_v<F, C::UseVideo>) {
          setPlayback("video", f.deviceID);
          own(runChecks());
        } else if constexpr (std::is_same_v<F, C::OpenURL>) {
          if (diagnostics::isDesktopEntry(f.address)) {
            if (env_.openApplication) env_.openApplication(f.address);
          } else if (platform::http::originOf(f.address) && env_.openAddress) {
            env_.openAddress(f.address);
          }
        } else if constexpr (std::is_same_v<F, C::SelectDisplay>) {
          selectedDisplayKey.set(f.displayKey);
          route.set(Route::displays);
        } else if constexpr (std::is_same_v<F, C::SignIn> || std::is_same_v<F, C::SetPIN>) {
          route.set(Route::settings);
        } else if constexpr (std::is_same_v<F, C::EnableAutostart>) {
          own([](AppState* self) -> async::Task<void> {
            co_await self->setAutostart(true);
            co_await self->runChecks();
          }(this));
        } else if constexpr (std::is_same_v<F, C::OpenLoginItems>) {
          // The desktop's list of programs started at login, where it has one.
          auto has = env_.hasApplication;
          auto app = firstInstalled(has, diagnostics::kLoginItemsApps);
          if (app && env_.openApplication) env_.openApplication(*app);
        }
      },
      fix);
}

}  // namespace app
