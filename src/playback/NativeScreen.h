#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Clock.h"
#include "async/Spawn.h"
#include "async/Timer.h"
#include "platform/http/Session.h"
#include "playback/Plan.h"
#include "playback/ScreenState.h"
#include "playback/ServerClock.h"

namespace core {
class Log;
}

namespace playback {

class LocalVideos;
class NativeStage;

// Native playback of one screen on one display, without a browser: polls the server for the
// screen's page list every 10 s (authenticated by the screen's device key), keeps the list and
// the wall data in "screen.json" in the screen's folder under "Wiedergabe", downloads missing
// page videos and transition clips one after another, judges the schedules every 15 s and
// hands the plan of the pages active now to the stage. It tells the player window what to show
// through `onPlay`, `onBlack` and `onLive` (the web player). Main thread only.
class NativeScreen {
 public:
  enum class Shown { none, play, live, black };

  struct Config {
    std::string code;      // the screen's device code
    std::string key;       // its device key, sent as "X-Device-Key"
    std::string base;      // the server base address
    std::string deviceID;  // the screen's ID in the account: its folder
    std::string label;     // begins every log line
    int screenShort = 1080;
    std::filesystem::path appFolder;
  };

  // `stage`, `local` and `log` must outlive the screen.
  NativeScreen(Config config, NativeStage& stage, LocalVideos& local, core::Log& log);
  ~NativeScreen();
  NativeScreen(const NativeScreen&) = delete;
  NativeScreen& operator=(const NativeScreen&) = delete;

  std::function<void()> onPlay;
  std::function<void()> onBlack;
  std::function<void()> onLive;
  // The display's highest refresh rate, for the playback status; 60 when not set.
  std::function<int()> refreshRate;

  // Starts the clock, the cached playback, the first poll and the timers; once.
  void start();
  // Ends timers and halts the stage; a stopped screen is never started again.
  void stop();
  // Asks the server for the page list now (one request at a time).
  void poll();
  // Forgets the revision in memory, so the next reply carries the whole list (new local
  // videos), and polls at once.
  void reloadList();

  Shown shown() const { return shown_; }
  bool stopped() const { return stopped_; }
  const std::string& lastError() const { return lastError_; }
  const ScreenState& state() const { return state_; }
  const std::vector<PlanEntry>& entries() const { return entries_; }
  const std::filesystem::path& folder() const { return dir_; }
  const std::filesystem::path& videos() const { return videos_; }
  ServerClock& clock() { return clock_; }
  int wallDriftMs() const { return wallDriftMs_; }
  double seekLead() const { return seekLead_; }

  // The requested video height for a short side: at least 720; capped by the local render
  // limit, else the first of 2160, 1440, 1080 that the side (× 1.05) reaches.
  static int targetHeight(int shortSide, std::optional<int> renderMax);
  // The folder name for a device ID: the ID itself when it is a UUID or 1–64 characters of
  // [A-Za-z0-9_-], else a stable hash of it.
  static std::string folderName(const std::string& deviceID);
  // "avf_vt_hw_60_<refresh>_<short side>_<hevc10|h264>_<dropped>" while a plan plays.
  std::optional<std::string> playbackStatus() const;
  // Where a plan file lies: the local store for a local video, else the videos folder.
  std::optional<std::filesystem::path> localFile(const std::string& name) const;
  // "quorvel-video://v/<key>.mp4" (with its loop range) for a video of the local store.
  std::optional<std::string> localVideoURL(const std::string& key) const;

  // Wall sync: every 2 s, trims the rate for small drifts and jumps for large ones.
  void startNudge();
  void nudge();

 private:
  using Missing = std::vector<std::pair<std::string, std::string>>;  // file, address

  std::string pollURL() const;
  async::Task<void> pollTask(std::string url);
  void handleResponse(int status, const std::optional<nlohmann::json>& body);
  void apply(const ScreenState& list);
  async::Task<void> fetchMissing(Missing missing, std::set<std::string> clipFiles, ScreenState list,
                                 std::vector<PlanEntry> entries);
  async::Task<void> download(std::string address, std::string file);
  void commit(const ScreenState& list, const std::vector<PlanEntry>& entries);
  void applyEntries(const std::vector<PlanEntry>& entries);
  void tick();
  void play();
  async::Task<void> playTask(std::shared_ptr<const PlaybackPlan> plan,
                             std::optional<WallViewport> viewport, bool inPrefix, double time,
                             std::optional<double> showIn, std::size_t pages, bool wall);
  void fail(const std::string& message);
  void refuse(const std::string& reason);
  // Ends the downloads under way and removes their partial files.
  void cancelDownloads();
  // Forgets failures of addresses the list no longer names; true when `address` is still
  // held back after failing.
  void forgetFailuresBut(const std::vector<PlanEntry>& entries);
  bool heldBack(const std::string& address) const;
  // The stage stopped on its own while a plan is shown: reported as a failure.
  void checkStage();
  void goLive(bool forgetRevision);
  void prune();
  void writeState();
  bool allFilesPresent(const std::vector<PlanEntry>& entries) const;
  // Gives downloaded files still held under their former plain names the names the entries
  // use now, where a plain name belongs to one address only.
  void adoptPlainNames(const std::vector<PlanEntry>& entries);
  PlanEntry::Parsed parse(const nlohmann::json& pages) const;
  // Seconds of the wall's plan time now, by the server's clock; 0 before the anchor.
  double wallTime(double anchor) const;
  std::string signature(const std::vector<PlanEntry>& entries) const;
  void info(const std::string& text) const;
  void warn(const std::string& text) const;

  NativeStage& stage_;
  LocalVideos& local_;
  core::Log& log_;
  const Config config_;
  const std::filesystem::path dir_;
  const std::filesystem::path videos_;
  const std::filesystem::path stateFile_;
  platform::http::Session session_;
  ServerClock clock_;

  ScreenState state_;
  std::vector<PlanEntry> entries_;
  std::vector<PlanEntry> active_;
  std::string sig_;
  std::optional<std::string> tickKey_;
  Shown shown_ = Shown::none;
  bool loading_ = false;
  bool stopped_ = true;
  bool polling_ = false;
  int failures_ = 0;
  std::string lastWait_;
  std::string lastError_;
  std::string lastRefusal_;
  // The list whose files are being downloaded; a different one supersedes them.
  std::optional<ScreenState> loadingList_;
  // Addresses whose videos failed to play three times in a row: not fetched again before
  // `retryAt`, and forgotten once the list names them no more.
  struct Failed {
    int rounds = 0;
    async::MonoTime retryAt{};
  };
  std::map<std::string, Failed> failed_;

  // wall sync
  int settle_ = 0;
  int farCount_ = 0;
  double seekLead_ = 0.15;
  bool justSeeked_ = false;
  async::MonoTime lastSyncLog_{};
  bool syncLogged_ = false;
  int wallDriftMs_ = 0;

  async::RepeatingTimer pollTimer_;
  async::RepeatingTimer tickTimer_;
  async::RepeatingTimer nudgeTimer_;
  async::WorkItem retry_;
  std::shared_ptr<NativeScreen*> alive_;
  // last, so they end first
  async::ScopedTask pollTask_;
  async::ScopedTask downloadTask_;
  async::ScopedTask playTask_;
  async::ScopedTask seekTask_;
};

}  // namespace playback
