#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/RateWindow.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "async/Timer.h"
#include "core/AppConfig.h"
#include "core/Log.h"
#include "platform/web/WebSurface.h"
#include "playback/NativePlayback.h"
#include "playback/PlayerShell.h"
#include "playback/PlayerStatus.h"

namespace playback {

// What a player window is built from; the player manager hands the same to every window.
struct PlayerEnvironment {
  // A new web view for the screen of `deviceID`, reporting to `events`.
  std::function<std::unique_ptr<platform::web::WebSurface>(const std::string& deviceID,
                                                           platform::web::WebEvents events)>
      makeSurface;
  // The on-screen window on `screen`, titled `title`.
  std::function<std::unique_ptr<PlayerShell>(const PlayerScreen& screen, const std::string& title,
                                             bool kiosk)>
      makeShell;
  NativeFactory makeNative;                  // empty: the web player only
  std::function<bool()> playerInBrowser;     // the user default "playerInBrowser"
  std::function<std::string()> localScript;  // the statement defining `QUORVELLocal`
  core::Log* log = nullptr;                  // the shared log when none
};

// One screen of the account, full-screen on one display, for as long as it stays assigned
// there: the web player in a web view, or native playback of the screen's page videos with the
// web view parked on a black page. Loads with a time-out and a watchdog, blocks navigation to
// other hosts, retries failures after 3, 6, 12 ... 60 s and ends a hung web process. Reports
// its `PlayerStatus` through `onStatus` only when it changes. Main thread only; every callback
// it hands out holds it weakly.
class PlayerWindow : public std::enable_shared_from_this<PlayerWindow> {
 public:
  static constexpr auto kRequestTimeout = std::chrono::seconds(30);
  static constexpr auto kWatchdog = std::chrono::seconds(45);
  static constexpr double kFirstRetryDelay = 3;
  static constexpr double kLongestRetryDelay = 60;
  static constexpr const char* kParkingPage = "<html><body style='background:#000'></body></html>";
  // Page errors logged per window of time; the rest are counted in one line at its end.
  static constexpr std::size_t kErrorLines = 5;
  static constexpr auto kErrorWindow = std::chrono::seconds(60);
  // A web process that keeps growing is replaced at a planned moment: its size once it has
  // settled is its start; once it has grown `kGrowthMB` above that, the page is loaded anew in
  // a new process, after the page's videos stopped playing but at most `kGrowthVideoWait` late,
  // and never twice within `kGrowthSpacing`.
  static constexpr auto kGrowthSettle = std::chrono::minutes(10);
  static constexpr double kGrowthMB = 64;
  static constexpr auto kGrowthSpacing = std::chrono::hours(3);
  static constexpr auto kGrowthVideoWait = std::chrono::minutes(10);
  static constexpr auto kGrowthReadInterval = std::chrono::seconds(60);

  // Builds the window on `screen` and starts playback at once.
  static std::shared_ptr<PlayerWindow> open(PlayerEnvironment env, const core::Assignment& a,
                                            std::string url, std::optional<std::string> deviceKey,
                                            const PlayerScreen& screen, bool kiosk,
                                            std::string apiBase);
  ~PlayerWindow();
  PlayerWindow(const PlayerWindow&) = delete;
  PlayerWindow& operator=(const PlayerWindow&) = delete;

  // Chooses native playback or the web player anew and starts it.
  void start(const std::optional<PlayerScreen>& screen = std::nullopt);
  // Logs the reason, resets the retry delay and starts again.
  void reload(const std::string& reason);
  // Stores the display key; covers `screen` when the frame differs (logged); orders the window
  // to the front when it is not visible.
  void place(const PlayerScreen& screen, const std::string& displayKey);
  // Stops everything; the phase becomes stopped.
  void close();
  // The page's (or the stage's) frame pacing over `ms`; none unless running or when the page
  // does not answer within `ms` plus 2 s.
  async::Task<std::optional<Smoothness>> smoothness(int ms);
  // A hung page: ends its web process (the retry follows its end), or rebuilds the web view.
  void recover(const std::string& reason);
  void loadWeb();
  void setKiosk(bool kiosk);

  // The liveness probe of the manager: runs "1" in the page; `answered` is told when an answer
  // (a value or an error) came.
  void probe(std::function<void()> answered);
  // Hands the page the list of local videos (JSON text) and calls its `onchange`.
  void showLocalVideos(const std::string& json);
  // Reads the web process's memory (at most once per `kGrowthReadInterval`) and renews a page
  // whose process has grown too much (see `kGrowthMB`).
  void watchGrowth();

  const PlayerStatus& status() const { return status_; }
  void setOnStatus(std::function<void()> fn) { onStatus_ = std::move(fn); }
  const std::string& url() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }
  const std::string& deviceID() const { return deviceID_; }
  const std::string& deviceCode() const { return deviceCode_; }
  const std::string& displayKey() const { return displayKey_; }
  const std::string& label() const { return label_; }
  NativePlayback* native() const { return native_.get(); }
  bool webParked() const { return webParked_; }
  bool wantsNative() const;
  double retryDelay() const { return retryDelay_; }
  void setRetryDelay(double seconds) { retryDelay_ = seconds; }
  bool probePending = false;
  int missedProbes = 0;

  // Native playback's entry points (also called by its callbacks).
  void parkWeb();
  void unparkWeb();

 private:
  PlayerWindow(PlayerEnvironment env, const core::Assignment& a, std::string url,
               std::optional<std::string> deviceKey, std::string apiBase);
  void build(const PlayerScreen& screen, bool kiosk);
  void makeSurface();
  void rebuildSurface();
  platform::web::WebEvents surfaceEvents();
  void scheduleRetry(const std::string& reason);
  void loadTimedOut();
  void requestTimedOut();
  void didFinish();
  void didFail(const std::string& message, bool cancelled);
  void processEnded();
  bool allowNavigation(const std::string& url);
  bool allowResponse(int status);
  void handleMessage(const std::string& json);
  void relayPageError(const std::string& text);
  void pageFlooded();
  void setStatus(const std::function<void(PlayerStatus&)>& change);
  void stopNative();
  void renewProcess(double grownMB);
  std::string userScript() const;
  core::Log& log() const;

  PlayerEnvironment env_;
  const std::string deviceID_;
  const std::string deviceCode_;
  const std::string name_;
  const std::string label_;
  const std::optional<std::string> deviceKey_;
  const std::string apiBase_;
  std::string url_;
  std::string displayKey_;
  std::optional<PlayerScreen> screen_;
  std::optional<PlayerFrame> frame_;
  double retryDelay_ = kFirstRetryDelay;
  bool webParked_ = false;
  bool closed_ = false;
  bool awaitingEnd_ = false;
  std::string blockedHost_;  // the host last refused during the current load, logged once  // a
                             // termination was asked and its end has not been seen yet
  // The growth of the current web process.
  struct Growth {
    int process = 0;
    async::MonoTime since{};
    std::optional<double> startMB;
    std::optional<async::MonoTime> dueSince;  // grown too much since then
    bool asking = false;                      // the page is asked whether a video plays
  };
  Growth growth_;
  std::optional<async::MonoTime> growthReadAt_;
  std::optional<async::MonoTime> lastRenewal_;
  bool renewing_ = false;  // the web process is ended on purpose; its end loads the page
  PlayerStatus status_;
  std::function<void()> onStatus_;
  async::RateWindow pageErrors_{kErrorLines, kErrorWindow};
  std::size_t unloggedErrors_ = 0;

  std::unique_ptr<PlayerShell> shell_;
  std::unique_ptr<platform::web::WebSurface> web_;
  std::unique_ptr<NativePlayback> native_;
  async::WorkItem retryWork_;
  async::WorkItem loadTimeout_;
  async::WorkItem requestTimeout_;
  async::WorkItem endFallback_;
  async::WorkItem errorCount_;  // logs the page errors left out
};

}  // namespace playback
