#pragma once

// pagevideo/service: the page-video job loop with the server: whether and how fast this
// machine renders, the jobs it runs and what it reports. Includes pagevideo/render, playback/,
// server/, core/, platform/ and async/ only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/Published.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "core/Log.h"
#include "core/SystemLoad.h"
#include "playback/LocalVideos.h"
#include "playback/PlayerStatus.h"
#include "server/APIClient.h"

namespace pagevideo {

// Takes page-video jobs from the server while it is started. Created once by the application
// state with its server client and a load sampler of its own; the owner hands it the three
// closures that reach the players and sets `maxShort` and `onBattery` with the render
// settings. Main thread only; the loop holds the service weakly.
class PageVideoService {
 public:
  struct Phase {
    enum class Kind { off, idle, paused, rendering, uploading };
    Kind kind = Kind::off;
    std::string reason;  // paused
    int percent = 0;     // rendering
    int height = 0;      // rendering: the job's short side

    static Phase of(Kind kind, std::string reason = "") {
      Phase p;
      p.kind = kind;
      p.reason = std::move(reason);
      return p;
    }
    bool operator==(const Phase&) const = default;
  };

  static constexpr auto kStartDelay = std::chrono::seconds(8);

  // `api` and `videos` must outlive the service; the `onRemoved` hook of `videos` is replaced
  // here.
  PageVideoService(server::APIClient& api, std::unique_ptr<core::SystemLoad> load,
                   playback::LocalVideos& videos, core::Log& log);
  ~PageVideoService();
  PageVideoService(const PageVideoService&) = delete;
  PageVideoService& operator=(const PageVideoService&) = delete;

  // Starts the job loop unless it runs: phase idle, one log line, the first step 8 s later.
  void start();
  // Ends the job loop if it runs: phase off, one log line.
  void stop();
  bool started() const { return loop_.active(); }

  async::Published<Phase> phase;

  // Set by the owner.
  std::function<std::string()> playBase;
  std::function<int()> playersRunning;
  std::function<async::Task<std::vector<playback::Smoothness>>(int ms)> playerSmoothness;
  int maxShort = 2160;  // the largest short side rendered here: 2160 or 1080
  bool onBattery = false;

 private:
  async::Task<void> run();
  // One step of the loop; gives the seconds until the next one.
  async::Task<double> tick();

  server::APIClient& api_;
  std::unique_ptr<core::SystemLoad> load_;
  playback::LocalVideos& videos_;
  core::Log& log_;
  std::shared_ptr<PageVideoService*> alive_;
  std::vector<async::ScopedTask> reports_;  // failure reports of removed local videos
  async::ScopedTask loop_;                  // last: destroyed first
};

}  // namespace pagevideo
