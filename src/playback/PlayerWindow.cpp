/*
 * Keeps one screen playing by switching between a web page and native playback, and turns page
 * failures into delayed new loads. open() builds the shell and the web view, then start() picks
 * the source: the web path goes through loadWeb(), while the native path waits for its callbacks
 * to call parkWeb() or unparkWeb(). Web view events and expired timers end in scheduleRetry() or
 * recover(), which lead back to loadWeb(). webParked_ and closed_ gate loadWeb(), so a late timer
 * does not load a page that is no longer wanted. Status changes go through setStatus(), which
 * tells the observer.
 */
#include "playback/PlayerWindow.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/LogText.h"
#include "playback/PlayerAddress.h"

namespace playback {
namespace {

using Json = nlohmann::json;
using Phase = PlayerStatus::Phase;

// Accepts fractions of a second; the cast drops what is finer than the clock's tick.
async::Duration seconds(double s) {
  return std::chrono::duration_cast<async::Duration>(std::chrono::duration<double>(s));
}

// How long an ended web process may take to report its end before the web view is rebuilt.
constexpr auto kEndGrace = std::chrono::seconds(5);

// Whether a video of the page plays now: "true" or "false".
constexpr const char* kVideoPlaying =
    "return Array.prototype.some.call(document.querySelectorAll('video'), "
    "function (v) { return !v.paused && !v.ended; });";
// Without an answer in this time a video may still be playing, so watchGrowth() leaves the page
// alone and asks again at a later read.
constexpr auto kVideoAnswerLimit = std::chrono::seconds(2);

// A missing key or a value that is not a number counts as 0, so a page's incomplete answer raises
// no exception.
double numberOr0(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

}  // namespace

PlayerWindow::PlayerWindow(PlayerEnvironment env, const core::Assignment& a, std::string url,
                           std::optional<std::string> deviceKey, std::string apiBase)
    : env_(std::move(env)),
      deviceID_(a.deviceID),
      deviceCode_(a.deviceCode),
      name_(a.name),
      label_(a.name + " (" + a.deviceCode + ")"),
      deviceKey_(std::move(deviceKey)),
      apiBase_(std::move(apiBase)),
      url_(std::move(url)),
      displayKey_(a.displayKey) {}

std::shared_ptr<PlayerWindow> PlayerWindow::open(PlayerEnvironment env, const core::Assignment& a,
                                                 std::string url,
                                                 std::optional<std::string> deviceKey,
                                                 const PlayerScreen& screen, bool kiosk,
                                                 std::string apiBase) {
  // The shared_ptr must exist before build() and start() run: both take weak_from_this(), which
  // would be empty inside the constructor, and every event would then find no window.
  std::shared_ptr<PlayerWindow> window(new PlayerWindow(std::move(env), a, std::move(url),
                                                        std::move(deviceKey), std::move(apiBase)));
  window->build(screen, kiosk);
  window->start(screen);
  return window;
}

// The observer is dropped first, so the change to stopped made by close() is not reported from a
// window that is being destroyed.
PlayerWindow::~PlayerWindow() {
  onStatus_ = {};
  if (!closed_) close();
}

core::Log& PlayerWindow::log() const { return env_.log ? *env_.log : core::Log::shared(); }

void PlayerWindow::build(const PlayerScreen& screen, bool kiosk) {
  shell_ = env_.makeShell(screen, "QUORVEL · " + name_, kiosk);
  screen_ = screen;
  frame_ = screen.frame;
  makeSurface();
  shell_->orderFront();
}

// Each handler locks the window for the length of its call and does nothing once the window is
// gone. The two that must answer then return true, which lets the navigation or response through.
// A committed load only ends the request time-out; the watchdog runs on until the load finishes.
platform::web::WebEvents PlayerWindow::surfaceEvents() {
  std::weak_ptr<PlayerWindow> weak = weak_from_this();
  platform::web::WebEvents e;
  e.navigating = [weak](const std::string& url) {
    auto w = weak.lock();
    return !w || w->allowNavigation(url);
  };
  e.response = [weak](int status) {
    auto w = weak.lock();
    return !w || w->allowResponse(status);
  };
  e.committed = [weak] {
    if (auto w = weak.lock()) w->requestTimeout_.cancel();
  };
  e.finished = [weak] {
    if (auto w = weak.lock()) w->didFinish();
  };
  e.failed = [weak](const std::string& message, bool cancelled) {
    if (auto w = weak.lock()) w->didFail(message, cancelled);
  };
  e.processEnded = [weak] {
    if (auto w = weak.lock()) w->processEnded();
  };
  e.message = [weak](const std::string& json) {
    if (auto w = weak.lock()) w->handleMessage(json);
  };
  e.flooded = [weak] {
    if (auto w = weak.lock()) w->pageFlooded();
  };
  return e;
}

void PlayerWindow::makeSurface() {
  web_ = env_.makeSurface(deviceID_, surfaceEvents());
  shell_->setWebWidget(web_->widget());
  // WebKitGTK has no switch for its visibility tracking: a covered or hidden window may be
  // throttled.
  log().warn("WebKit ohne Schalter für Verdeckung – Player kann hinter Fenstern pausieren");
}

// The old view is moved to a local that lives until the end of the function, so the shell has
// already received the new widget when the old view is destroyed. Nothing is loaded here: the
// caller must follow with loadWeb() or scheduleRetry().
void PlayerWindow::rebuildSurface() {
  auto old = std::move(web_);
  old->detach();
  makeSurface();
}

bool PlayerWindow::wantsNative() const {
  bool inBrowser = env_.playerInBrowser && env_.playerInBrowser();
  return deviceKey_.has_value() && !inBrowser && !asksForLive(url_);
}

// The stage widget is taken out of the shell before native_ is destroyed, as it belongs to that
// playback. Calling this without native playback does nothing.
void PlayerWindow::stopNative() {
  if (!native_) return;
  native_->stop();
  if (!shell_) return native_.reset();
  // The stage's view goes with its playback; the next one starts hidden.
  shell_->setStageVisible(false);
  if (native_->widget()) shell_->setStageWidget(nullptr);
  native_.reset();
}

// Any running native playback is stopped first, so a second call replaces it. If no native
// playback is wanted, or the factory returns none, control falls through to the web player.
void PlayerWindow::start(const std::optional<PlayerScreen>& screen) {
  stopNative();
  if (wantsNative() && env_.makeNative) {
    std::optional<PlayerScreen> on = screen ? screen : screen_;
    // The shorter side in device pixels: a frame of 1920 x 1080 at scale 2 gives 2160. Without a
    // known screen 1080 is assumed.
    int shortSide = 1080;
    if (on) {
      shortSide =
          static_cast<int>(std::lround(std::min(on->frame.width, on->frame.height) * on->scale));
    }
    std::weak_ptr<PlayerWindow> weak = weak_from_this();
    NativePlayback::Callbacks callbacks;
    callbacks.onPlay = [weak] {
      if (auto w = weak.lock()) w->parkWeb();
    };
    // A black stage hides the page just as a playing one does, so both park the web view.
    callbacks.onBlack = callbacks.onPlay;
    callbacks.onLive = [weak] {
      if (auto w = weak.lock()) w->unparkWeb();
    };
    native_ = env_.makeNative(NativePlayback::Params{deviceCode_, *deviceKey_, apiBase_, deviceID_,
                                                     label_, shortSide, &log()},
                              std::move(callbacks));
    if (native_) {
      if (GtkWidget* stage = native_->widget()) shell_->setStageWidget(stage);
      // The page is not loaded here. The phase stays loading until a callback either parks the web
      // view, which sets running, or asks for the live page.
      native_->start();
      setStatus([](PlayerStatus& s) { s.phase = Phase::loading; });
      return;
    }
  }
  shell_->setStageVisible(false);
  // Must be cleared before loadWeb(), which returns early while the web view is parked.
  webParked_ = false;
  loadWeb();
}

void PlayerWindow::reload(const std::string& reason) {
  log().info(label_ + ": Wiedergabe neu laden (" + reason + ")");
  retryDelay_ = kFirstRetryDelay;
  start(screen_);
}

void PlayerWindow::place(const PlayerScreen& screen, const std::string& displayKey) {
  displayKey_ = displayKey;
  // Only the frame decides whether the window moves. A change of scale alone is just stored in
  // screen_, where the next start() uses it for the short side.
  if (frame_ != screen.frame) {
    shell_->place(screen);
    frame_ = screen.frame;
    log().info(label_ + ": Player-Fenster auf „" + screen.name + "“ positioniert");
  }
  screen_ = screen;
  if (!shell_->visible()) shell_->orderFront();
}

// Timers are cancelled before the surface and the shell go, so none of them fires into a closed
// window. closed_ is set before the status changes, so an observer that reacts by calling
// loadWeb() gets no new load. The objects themselves stay until destruction.
void PlayerWindow::close() {
  stopNative();
  retryWork_.cancel();
  loadTimeout_.cancel();
  requestTimeout_.cancel();
  endFallback_.cancel();
  errorCount_.cancel();
  if (web_) {
    web_->detach();
    web_->stopLoading();
  }
  if (shell_) shell_->close();
  closed_ = true;
  setStatus([](PlayerStatus& s) { s.phase = Phase::stopped; });
}

void PlayerWindow::setKiosk(bool kiosk) { shell_->setKiosk(kiosk); }

// Every load of the player page passes here, whether first, retried or renewed. A pending retry is
// cancelled first, so that a direct call and an earlier scheduled one do not both load.
void PlayerWindow::loadWeb() {
  retryWork_.cancel();
  if (webParked_ || closed_) return;
  // The new page starts without the missed probes of the previous one.
  missedProbes = 0;
  probePending = false;
  setStatus([](PlayerStatus& s) {
    // A retry keeps the phase recovering until the page has finished, so observers do not see it
    // as a fresh start.
    if (s.phase != Phase::recovering) s.phase = Phase::loading;
  });
  setStatus([](PlayerStatus& s) { s.fps.reset(); });
  // Scripts are built anew for each load, since setURL() may have changed the address and the
  // local script is fetched at call time.
  web_->setUserScripts(userScript(), playerMessageScript(url_));
  // Forgetting the refused host lets a redirect be logged once more for this load.
  blockedHost_.clear();
  std::weak_ptr<PlayerWindow> weak = weak_from_this();
  // After unparkWeb() the native playback still exists beside the page, and the page then gets the
  // address meant for that case.
  web_->load(native_ ? browserURLWhileNative(url_) : url_);
  // Two limits run side by side: the page must commit within 30 s and finish within 45 s. The
  // first leads to a plain retry, the second to recover(), which ends the web process.
  requestTimeout_.schedule(kRequestTimeout, [weak] {
    if (auto w = weak.lock()) w->requestTimedOut();
  });
  loadTimeout_.schedule(kWatchdog, [weak] {
    if (auto w = weak.lock()) w->loadTimedOut();
  });
}

void PlayerWindow::requestTimedOut() {
  if (webParked_) return;
  web_->stopLoading();
  scheduleRetry("Zeitüberschreitung bei der Anforderung");
}

void PlayerWindow::loadTimedOut() {
  // Both phases mean that a load is under way, because a retried load stays in recovering.
  if (status_.phase == Phase::loading || status_.phase == Phase::recovering) {
    recover("Player-Seite konnte nicht vollständig geladen werden");
  }
}

void PlayerWindow::didFinish() {
  loadTimeout_.cancel();
  requestTimeout_.cancel();
  // The parking page also reports that it finished; it must not count as the player running.
  if (webParked_) return;
  // The start time is taken only on the change to running, so a further finish in the same phase
  // keeps the old one.
  if (status_.phase != Phase::running) {
    log().info(label_ + ": Wiedergabe aktiv");
    setStatus([](PlayerStatus& s) { s.runningSince = async::clock().wallNow(); });
  }
  setStatus([](PlayerStatus& s) { s.phase = Phase::running; });
  retryDelay_ = kFirstRetryDelay;
}

void PlayerWindow::didFail(const std::string& message, bool cancelled) {
  // A cancelled load is no failure and must not use up a retry step.
  if (cancelled || webParked_) return;
  requestTimeout_.cancel();
  scheduleRetry(core::oneLine(message));
}

// Both flags are cleared even when the web view is parked, so the fallback timer finds nothing
// left to do. A planned end loads the page at once; any other end counts as a failure and waits
// for the retry delay.
void PlayerWindow::processEnded() {
  awaitingEnd_ = false;
  endFallback_.cancel();
  const bool planned = std::exchange(renewing_, false);
  if (webParked_) return;
  if (planned) return loadWeb();
  scheduleRetry("Webprozess unerwartet beendet");
}

// Hosts must match exactly, so a subdomain of the player's host is refused too. If the player's
// own address has no host, every navigation that names one is refused.
bool PlayerWindow::allowNavigation(const std::string& url) {
  std::string host = hostOf(url);
  if (host.empty()) return true;  // the parking page, data and blank pages
  std::string own = hostOf(url_);
  if (!own.empty() && host == own) return true;
  if (host != blockedHost_) {
    blockedHost_ = host;
    log().warn(label_ + ": Umleitung zu " + core::oneLine(host) + " blockiert");
  }
  return false;
}

bool PlayerWindow::allowResponse(int status) {
  // Answers below 500, such as 404, are let through and shown as a page. From 500 on the load is
  // refused and retried later.
  if (status < 500) return true;
  if (!webParked_) scheduleRetry("QUORVEL-Server meldet HTTP-Fehler " + std::to_string(status));
  return false;
}

void PlayerWindow::scheduleRetry(const std::string& reason) {
  loadTimeout_.cancel();
  requestTimeout_.cancel();
  // The address names the server that could not be reached (a player base guessed at start).
  auto origin = originText(url_);
  log().warn(label_ + ": " + reason + " – erneuter Versuch in " +
             std::to_string(static_cast<int>(retryDelay_)) + " s" +
             (origin.empty() ? "" : " (" + core::oneLine(origin) + ")"));
  setStatus([&](PlayerStatus& s) {
    s.lastError = reason;
    s.lastErrorAt = async::clock().wallNow();
    s.recoveries += 1;
    s.phase = Phase::recovering;
    s.runningSince.reset();
  });
  std::weak_ptr<PlayerWindow> weak = weak_from_this();
  retryWork_.schedule(seconds(retryDelay_), [weak] {
    if (auto w = weak.lock()) w->loadWeb();
  });
  // The delay just used is doubled for the next failure, up to the limit: 3, 6, 12, 24, 48, then
  // 60 s. didFinish() and reload() set it back to 3.
  retryDelay_ = std::min(retryDelay_ * 2, kLongestRetryDelay);
}

void PlayerWindow::recover(const std::string& reason) {
  if (web_->terminate()) {
    log().warn(label_ + ": " + reason + " – Webprozess wird beendet");
    setStatus([&](PlayerStatus& s) { s.lastError = reason; });
    awaitingEnd_ = true;
    std::weak_ptr<PlayerWindow> weak = weak_from_this();
    // Takes over when the process does not report its end in time. processEnded() clears
    // awaitingEnd_, so only one of the two schedules the retry.
    endFallback_.schedule(kEndGrace, [weak, reason] {
      auto w = weak.lock();
      if (!w || !w->awaitingEnd_) return;
      w->awaitingEnd_ = false;
      w->rebuildSurface();
      w->scheduleRetry(reason);
    });
    return;
  }
  rebuildSurface();
  scheduleRetry(reason);
}

// May be called repeatedly, as onPlay and onBlack both lead here; the parking page is loaded only
// the first time. webParked_ is set before the load is stopped, so failures reported by that stop
// are ignored.
void PlayerWindow::parkWeb() {
  shell_->setStageVisible(true);
  if (!webParked_) {
    webParked_ = true;
    retryWork_.cancel();
    loadTimeout_.cancel();
    requestTimeout_.cancel();
    web_->stopLoading();
    web_->loadHTML(kParkingPage);
  }
  if (status_.phase != Phase::running) {
    log().info(label_ + ": Wiedergabe aktiv (direkt, ohne Browser)");
    setStatus([](PlayerStatus& s) { s.runningSince = async::clock().wallNow(); });
  }
  setStatus([](PlayerStatus& s) {
    s.phase = Phase::running;
    s.fps.reset();
  });
}

void PlayerWindow::unparkWeb() {
  shell_->setStageVisible(false);
  webParked_ = false;
  log().info(label_ + ": Seitenvideos fehlen – Browser-Player live, bis sie da sind");
  loadWeb();
}

void PlayerWindow::probe(std::function<void()> answered) {
  web_->evaluate("1", std::move(answered));
}

void PlayerWindow::showLocalVideos(const std::string& json) {
  // The list goes as data to a body that never changes: a page that lives for months would
  // otherwise keep every list it was ever sent as a script of its own.
  static constexpr const char* kBody =
      "var l = window.QUORVELLocal; if (!l) { return; } l.videos = JSON.parse(text); "
      "if (typeof l.onchange === 'function') { l.onchange(); }";
  web_->callWithText(kBody, json);
}

// Meant to be called often; each call moves the check on by at most one step: note the process,
// take its settled size, then compare. With a start of 300 MB, a reading of 364 MB makes a renewal
// due.
void PlayerWindow::watchGrowth() {
  if (closed_ || webParked_ || renewing_ || growth_.asking || status_.phase != Phase::running) {
    return;
  }
  const auto now = async::clock().now();
  if (growthReadAt_ && now - *growthReadAt_ < kGrowthReadInterval) return;
  // Stored before the memory is read, so a failed reading also waits for the next interval.
  growthReadAt_ = now;
  auto memory = web_->processMemory();
  if (!memory) return;
  // A changed process number makes the old start size meaningless, so settling begins again. This
  // also happens after each renewal, which resets the number to 0.
  if (memory->process != growth_.process) {
    growth_ = Growth{};
    growth_.process = memory->process;
    growth_.since = now;
    return;
  }
  if (!growth_.startMB) {
    if (now - growth_.since >= kGrowthSettle) growth_.startMB = memory->mb;
    return;
  }
  const double grown = memory->mb - *growth_.startMB;
  if (grown < kGrowthMB) {
    growth_.dueSince.reset();
    return;
  }
  if (lastRenewal_ && now - *lastRenewal_ < kGrowthSpacing) return;
  // The wait for a pause between videos counts from here, after the spacing check; once 10 minutes
  // have passed, the page is renewed even if a video plays.
  if (!growth_.dueSince) growth_.dueSince = now;
  if (now - *growth_.dueSince >= kGrowthVideoWait) return renewProcess(grown);
  // Not in the middle of a video: the page is asked, and renewed when none plays.
  growth_.asking = true;
  std::weak_ptr<PlayerWindow> weak = weak_from_this();
  // The lambda captures nothing and takes all it needs as parameters, which are copied into the
  // coroutine. Captures would die with the lambda while the coroutine still waits.
  auto ask = [](std::weak_ptr<PlayerWindow> weak, async::Task<std::optional<std::string>> call,
                int process, double grown) -> async::Task<void> {
    auto answer = co_await std::move(call);
    auto w = weak.lock();
    if (!w) co_return;
    w->growth_.asking = false;
    // Only a clear "false" permits the renewal; a missing answer is treated like a playing video.
    if (!answer || *answer != "false") co_return;
    // The window may have closed, parked or changed its process during the wait, so the conditions
    // are checked again.
    if (w->closed_ || w->webParked_ || w->renewing_ || w->growth_.process != process) co_return;
    w->renewProcess(grown);
  };
  async::spawn(
      ask(weak, web_->callWithMs(kVideoPlaying, 0, kVideoAnswerLimit), memory->process, grown));
}

void PlayerWindow::renewProcess(double grownMB) {
  lastRenewal_ = async::clock().now();
  growth_ = Growth{};
  log().warn("Player " + label_ + ": Webprozess um " + std::to_string(std::lround(grownMB)) +
             " MB gewachsen, Seite wird neu geladen");
  // Set before terminate(), so that processEnded() takes the coming end as planned and reloads
  // without delay or a counted recovery.
  renewing_ = true;
  if (!web_->terminate()) {
    renewing_ = false;
    rebuildSurface();
    return loadWeb();
  }
  std::weak_ptr<PlayerWindow> weak = weak_from_this();
  endFallback_.schedule(kEndGrace, [weak] {
    auto w = weak.lock();
    if (!w || !w->renewing_) return;
    w->renewing_ = false;
    w->rebuildSurface();
    w->loadWeb();
  });
}

void PlayerWindow::handleMessage(const std::string& json) {
  // Parsing without exceptions yields a discarded value for broken JSON, which the object check
  // then rejects.
  Json body = Json::parse(json, nullptr, false);
  if (!body.is_object()) return;
  auto t = body.find("t");
  if (t == body.end() || !t->is_string()) return;
  if (*t == "fps") {
    auto v = body.find("v");
    if (v == body.end() || !v->is_number()) return;
    double fps = v->get<double>();
    if (!std::isfinite(fps) || fps < 0) return;
    setStatus([fps](PlayerStatus& s) { s.fps = fps; });
  } else if (*t == "error") {
    auto m = body.find("m");
    if (m == body.end() || !m->is_string()) return;
    std::string text = m->get<std::string>();
    if (text.empty()) return;
    relayPageError(text);
  }
}

// The first error over the limit starts a timer, and later ones only raise the count. In a burst
// of 12 errors, 5 are logged and one line reports the other 7.
void PlayerWindow::relayPageError(const std::string& text) {
  if (pageErrors_.admit()) {
    log().warn(label_ + ": JavaScript-Fehler: " + core::oneLine(text));
    return;
  }
  ++unloggedErrors_;
  if (errorCount_.pending()) return;
  std::weak_ptr<PlayerWindow> weak = weak_from_this();
  errorCount_.schedule(kErrorWindow, [weak] {
    auto w = weak.lock();
    if (!w) return;
    w->log().warn(w->label_ +
                  ": JavaScript-Fehler: " + std::to_string(std::exchange(w->unloggedErrors_, 0)) +
                  " weitere nicht protokolliert");
  });
}

void PlayerWindow::pageFlooded() {
  log().warn(label_ + ": Seite sendet zu viele Nachrichten – überzählige verworfen");
}

async::Task<std::optional<Smoothness>> PlayerWindow::smoothness(int ms) {
  if (status_.phase != Phase::running) co_return std::nullopt;
  if (webParked_) {
    if (!native_) co_return std::nullopt;
    co_return co_await native_->smoothness(ms);
  }
  auto limit = std::chrono::milliseconds(ms) + std::chrono::seconds(2);
  auto call = web_->callWithMs(kSmoothnessCall, ms, limit);
  // Nothing of the window is touched after the page answered: it may be closed by then.
  std::optional<std::string> answer = co_await std::move(call);
  if (!answer) co_return std::nullopt;
  Json result = Json::parse(*answer, nullptr, false);
  if (!result.is_object()) co_return std::nullopt;
  double n = numberOr0(result, "n");
  // Two intervals or fewer are too few to judge the pacing; a missing "n" reads as 0 and ends here
  // as well.
  if (n <= 2) co_return std::nullopt;
  co_return Smoothness{static_cast<int>(n), static_cast<int>(numberOr0(result, "late")),
                       numberOr0(result, "worst"), numberOr0(result, "fps")};
}

// The change is made on a copy and compared, so setting equal values notifies nobody. The new
// status is stored before the observer runs, which therefore reads the current state.
void PlayerWindow::setStatus(const std::function<void(PlayerStatus&)>& change) {
  PlayerStatus next = status_;
  change(next);
  if (next == status_) return;
  status_ = std::move(next);
  if (onStatus_) onStatus_();
}

std::string PlayerWindow::userScript() const {
  return playerUserScript(
      {url_, deviceCode_, deviceKey_, env_.localScript ? env_.localScript() : std::string()});
}

}  // namespace playback
