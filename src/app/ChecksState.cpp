// The system check: one run refreshes what it can, measures the server and the player host,
// and publishes its rows; a row's fix is applied on request.

#include "app/ChecksState.h"

#include <chrono>
#include <type_traits>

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

diagnostics::SignInState signInState(SessionState::Auth auth) {
  switch (auth) {
    case SessionState::Auth::signedIn:
      return diagnostics::SignInState::signedIn;
    case SessionState::Auth::signedOut:
      return diagnostics::SignInState::signedOut;
    case SessionState::Auth::expired:
      return diagnostics::SignInState::expired;
    case SessionState::Auth::unknown:
      break;
  }
  return diagnostics::SignInState::unknown;
}

}  // namespace

ChecksState::ChecksState(StateParts& parts, SessionState& session, DisplaysState& displays,
                         ScreensState& screens, KioskState& kiosk, const AppEnvironment& env,
                         core::SystemLoad& systemLoad, async::Published<bool>& autostartOn)
    : parts_(parts),
      session_(session),
      displays_(displays),
      screens_(screens),
      kiosk_(kiosk),
      env_(env),
      systemLoad_(systemLoad),
      autostartOn_(autostartOn),
      weak_(weakPart(parts, &self_)) {}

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
struct ChecksState::CheckRun {
  Weak state;
  std::uint64_t id;
  ~CheckRun() {
    auto s = state.lock();
    if (!s) return;
    (*s)->checkRuns_.erase(id);
    if ((*s)->checkRuns_.empty()) (*s)->checking.set(false);
  }
};

async::Task<void> ChecksState::run() {
  const std::uint64_t number = ++lastCheckRun_;
  checkRuns_.insert(number);
  checking.set(true);
  CheckRun guard{weak_, number};

  co_await displays_.refreshHardware();
  displays_.refreshDisplays();
  co_await session_.refreshRemote();
  // The first sample only sets the start of the second one's processor figure.
  systemLoad_.sample();
  co_await async::sleep(std::chrono::seconds(1));
  auto sample = systemLoad_.sample();
  displays_.load.set(sample);

  diagnostics::CheckInput in;
  in.networkOnline = parts_.players.networkOnline();
  try {
    in.pingMs = co_await parts_.api.ping();
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // Any failure of the health request is the row's finding.
  }
  in.player = co_await probeReachability(session_.playBase());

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
  auto facts = co_await async::background(async::Lane::app, std::move(reading));
  autostartOn_.set(facts.autostartOn);
  in.pinStored = (co_await parts_.keychain.read(core::Keychain::kAdminPIN)).has_value();

  // Everything else as it stands now, after the last wait.
  in.serverHost = platform::http::hostOf(parts_.api.base());
  in.playerHost = platform::http::hostOf(session_.playBase());
  in.signIn = signInState(session_.auth.get());
  if (session_.tenant.get()) {
    in.email = session_.tenant.get()->email;
  } else {
    in.email = parts_.config->accountEmail;
  }
  in.displays = displays_.list.get();
  in.hardware = displays_.hardware.get();
  in.displaySettingsApp = facts.displaySettingsApp;
  for (const auto& a : parts_.config->assignments) {
    in.players.push_back({a, parts_.players.status(a.deviceID), session_.remoteDevice(a),
                          session_.isRemovedInAccount(a)});
  }
  in.autostartOn = facts.autostartOn;
  in.autoLoginUser = facts.autoLoginUser;
  in.usersSettingsApp = facts.usersSettingsApp;
  in.kioskActive = kiosk_.active.get();
  in.kioskEnabled = parts_.config->kioskEnabled;
  in.playersOpen = !parts_.players.windows().empty();
  in.keepingAwake = parts_.players.keepingAwake();
  in.load = sample;
  in.log = parts_.log.entries();
  in.now = async::clock().wallNow();
  auto found = diagnostics::checkRows(in);

  // Runs may overlap (the status menu, the page, a fix): the list shown is that of the newest
  // run under way, so an older run that ends late never replaces a newer list.
  if (*checkRuns_.rbegin() != number || number < shownCheckRun_) co_return;
  shownCheckRun_ = number;
  auto problems = diagnostics::problemRows(found).size();
  auto count = found.size();
  rows.set(std::move(found));
  parts_.log.info("Systemprüfung abgeschlossen: " + std::to_string(count) + " Prüfpunkte, davon " +
                  std::to_string(problems) + " mit Hinweisen");
  lastCheck.set(async::clock().wallNow());
}

void ChecksState::applyFix(const diagnostics::Check::Fix& fix) {
  using C = diagnostics::Check;
  std::visit(
      [this](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, C::Reload>) {
          if (auto w = parts_.players.window(f.deviceID)) w->reload("manuell");
        } else if constexpr (std::is_same_v<F, C::Start>) {
          screens_.setEnabled(true, f.deviceID);
          parts_.own(run());
        } else if constexpr (std::is_same_v<F, C::UseVideo>) {
          screens_.setPlayback("video", f.deviceID);
          parts_.own(run());
        } else if constexpr (std::is_same_v<F, C::OpenURL>) {
          if (diagnostics::isDesktopEntry(f.address)) {
            if (env_.openApplication) env_.openApplication(f.address);
          } else if (platform::http::originOf(f.address) && env_.openAddress) {
            env_.openAddress(f.address);
          }
        } else if constexpr (std::is_same_v<F, C::SelectDisplay>) {
          if (showDisplay) showDisplay(f.displayKey);
        } else if constexpr (std::is_same_v<F, C::SignIn> || std::is_same_v<F, C::SetPIN>) {
          if (showSettings) showSettings();
        } else if constexpr (std::is_same_v<F, C::EnableAutostart>) {
          parts_.own([](ChecksState* self) -> async::Task<void> {
            if (self->setAutostart) co_await self->setAutostart(true);
            co_await self->run();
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
