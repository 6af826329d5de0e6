#pragma once

// pagevideo/service: the page-video job loop with the server: whether and how fast this
// machine renders, the jobs it runs and what it reports. Includes pagevideo/render, playback/,
// server/, core/, platform/ and async/ only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/CancelToken.h"
#include "async/Clock.h"
#include "async/Event.h"
#include "async/Published.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "core/LoadSample.h"
#include "core/Log.h"
#include "core/SystemLoad.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/service/JobPacing.h"
#include "pagevideo/service/Reports.h"
#include "playback/LocalVideos.h"
#include "playback/PlayerStatus.h"
#include "server/APIClient.h"

namespace pagevideo {

// Takes page-video jobs from the server while it is started. Created once by the application
// state with its server client and a load sampler of its own; the owner hands it the three
// closures that reach the players and sets `maxShort` and `onBattery` with the render
// settings. Main thread only. The loop, the nap timers and every renderer callback hold the
// service weakly; the job tasks are owned here, so destroying the service cancels them.
//
// Files: PageVideoService.cpp (object, loop, nap, pause rules, phase), Pacing.cpp (player
// smoothness and film pages, applied to the runs), JobPacing.h (the pacing rules as a value),
// JobStep.cpp (the next-job request), PageJob.cpp (a run from its start to its end),
// Transition.cpp (a transition job, rendered by SeamRenderer.h).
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
    static Phase rendering(int percent, int height) {
      Phase p = of(Kind::rendering);
      p.percent = percent;
      p.height = height;
      return p;
    }
    bool operator==(const Phase&) const = default;
  };

  // The last finished job.
  struct Done {
    async::WallTime date;
    int height = 0;  // short side
    double seconds = 0;
    bool operator==(const Done&) const = default;
  };

  // One job being worked on, from `startRun` to `endRun`.
  struct Run {
    server::PrerenderJob job;
    std::shared_ptr<PageVideoRenderer> renderer = std::make_shared<PageVideoRenderer>();
    async::MonoTime started;
    int percent = 0;
    bool uploading = false;
    bool yielded = false;
    std::vector<double> late;     // every excess of late frames measured while it ran
    std::vector<double> breaths;  // every pause per frame given to its renderer
    // Stops its render: cancelled by the service's stop (page jobs), a yield and the pause
    // rules; the render then fails with "abgebrochen".
    std::shared_ptr<async::CancelToken> stop = async::CancelToken::make();

    // The store keys it occupies: the job's key, then its extra outputs' keys.
    std::vector<std::string> keys() const;
    // A log suffix summing up its pacing; empty without measurements.
    std::string paceNote() const;
  };

  // Renders a render order into a file with a renderer; the program uses
  // `PageVideoRenderer::render`, headless tests a fake.
  using RenderFunction = std::function<async::Task<RenderResult>(
      PageVideoRenderer&, PageVideoRenderer::Job, std::string base, std::filesystem::path out)>;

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
  // Ends the job loop if it runs: every running page render stops at once, the nap ends,
  // phase off, one log line. Runs stay until their own tasks end.
  void stop();
  bool started() const { return loop_.active(); }

  async::Published<Phase> phase;
  async::Published<std::optional<Done>> lastDone;
  async::Published<std::int64_t> doneCount{0};
  async::Published<std::int64_t> activeCount{0};

  // Set by the owner.
  std::function<std::string()> playBase;
  std::function<int()> playersRunning;
  std::function<async::Task<std::vector<playback::Smoothness>>(int ms)> playerSmoothness;
  int maxShort = 2160;  // the largest short side rendered here: 2160 or 1080
  bool onBattery = false;
  // Seams for tests: the render, and the load sample (default: the service's own sampler).
  RenderFunction render;
  std::function<core::LoadSample()> sampleLoad;
  // What gives the allocator's kept memory back after a job (run on a worker, never on the
  // main loop: it can take a tenth of a second after a large job).
  std::function<void()> returnMemory;

  // The runs going on; main thread only.
  const std::map<std::string, std::shared_ptr<Run>>& runs() const { return runs_; }

  // The phase the runs give, or none to leave `current` as it is: the earliest run that is
  // not uploading shows its progress; uploading when every run uploads; idle once the last
  // run has gone (a pause or "off" stays).
  static std::optional<Phase> phaseOf(const std::vector<const Run*>& runs, const Phase& current);

 private:
  using Job = server::PrerenderJob;
  using RunPtr = std::shared_ptr<Run>;

  // The result of a page render.
  struct Rendered {
    std::optional<server::VideoLoop> loop;
    std::int64_t gen = 0;
    std::string note;
    bool wroteExtra = false;
  };

  // The loop: `tick` is one step and gives the seconds until the next; `nap` waits that long
  // or until `wakeUp`.
  async::Task<void> loop();
  async::Task<double> tick();
  async::Task<void> nap(double seconds);
  void wakeUp();
  void refreshPhase();
  // Pacing and film pages (Pacing.cpp).
  async::Task<void> measureSmoothness(core::LoadSample sample);
  std::int64_t freeFilmPages(const Run* leaveOut = nullptr);
  std::optional<std::string> holdReason(const core::LoadSample& sample);
  void applyBreath();
  // The job step and its request (JobStep.cpp).
  async::Task<double> step(core::LoadSample sample);
  async::Task<std::optional<server::PrerenderJob>> askForJob(core::LoadSample sample,
                                                             JobPacing::Ask ask);
  // Takes a job the server handed out: refuses it without harm when it cannot be run, else
  // creates its run and starts its task.
  void startRun(server::PrerenderJob job, const core::LoadSample& sample);
  std::optional<std::string> pauseReason(const core::LoadSample& sample) const;
  core::LoadSample takeSample();
  Capacity applyStartRules(const RunPtr& run, const core::LoadSample& sample);
  std::string collision(const Job& job) const;

  // One run's life (PageJob.cpp).
  async::Task<void> jobTask(RunPtr run);
  async::Task<void> renderPage(RunPtr run);
  async::Task<Rendered> runRenderer(RunPtr run, std::filesystem::path main,
                                    std::vector<std::filesystem::path> extras);
  async::Task<void> finishPageJob(RunPtr run, Rendered rendered, std::set<std::string>& delivered);
  async::Task<void> deliver(RunPtr run, const Rendered& rendered, std::set<std::string>& delivered);
  async::Task<void> failure(RunPtr run, std::exception_ptr error,
                            const std::set<std::string>& delivered);
  async::Task<void> failExtras(const Job& job, std::string reason,
                               const std::set<std::string>& delivered);
  void removeOutputs(const Job& job);
  void finish(const Run& run, const std::string& text);
  void endRun(const RunPtr& run);
  async::Task<void> runTransition(RunPtr run);
  void progress(const std::weak_ptr<Run>& weakRun, std::int64_t done, std::int64_t total);
  async::Task<void> askYield(std::weak_ptr<Run> weakRun, std::int64_t done, std::int64_t total);
  async::Task<void> settle(RunPtr run, Rendered rendered, std::set<std::string>& delivered);
  // Keeps a task that reports to the server; destroying the service cancels it.
  void keep(async::Task<void> task);
  // Reports a job (or an extra output) as failed; kept for later when the server is away.
  async::Task<void> report(std::string key, std::string reason);
  // Sends the reports the server was away for, now that it answered again.
  void sendUnsentReports();
  async::Task<void> resend(std::deque<UnsentReport> reports);

  std::filesystem::path outputFile(const std::string& key, const char* extension) const;

  server::APIClient& api_;
  std::unique_ptr<core::SystemLoad> load_;
  playback::LocalVideos& videos_;
  core::Log& log_;
  std::shared_ptr<PageVideoService*> alive_;
  std::map<std::string, RunPtr> runs_;
  JobPacing pacing_;
  std::string lastHold_;
  std::string lastRefusedKey_;          // the last job key refused as no store key (named once)
  std::shared_ptr<async::Event> wake_;  // the pending nap's
  // Per run: when its progress last asked to yield and last checked the pause rules.
  struct Checks {
    async::MonoTime yieldAt;
    async::MonoTime pauseAt;
  };
  std::map<const Run*, Checks> checks_;
  // Failure reports the server was not reachable for; sent when it answers again.
  std::deque<UnsentReport> unsent_;
  // The parent of every page run's stop token while started; `stop` cancels it.
  std::shared_ptr<async::CancelToken> stopToken_;
  std::vector<async::ScopedTask> reports_;  // reports to the server and yield checks
  std::vector<async::ScopedTask> jobs_;     // the runs' tasks
  async::ScopedTask loop_;                  // last: destroyed first
};

}  // namespace pagevideo
