#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/Clock.h"
#include "async/Event.h"
#include "async/Published.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "core/Log.h"
#include "core/SystemLoad.h"
#include "models3d/PhotogrammetryEngine.h"
#include "server/APIClient.h"

namespace models3d {

// The worker for 3D-model jobs of the signage service. Created once by the application state
// with its server client, a load sampler of its own and the photogrammetry engine; switched on
// and off with the render settings. While it runs it claims one job after the other, computes
// the model, reports progress and uploads mesh, texture and record. Main thread only.
class ModelService {
 public:
  struct Phase {
    enum class Kind { off, idle, paused, computing, uploading, unsupported };
    Kind kind = Kind::off;
    std::string reason;        // paused
    std::int64_t percent = 0;  // computing, 0 to 99

    static Phase of(Kind kind, std::string reason = "") {
      Phase p;
      p.kind = kind;
      p.reason = std::move(reason);
      return p;
    }
    static Phase computingAt(std::int64_t percent) {
      Phase p;
      p.kind = Kind::computing;
      p.percent = percent;
      return p;
    }
    bool operator==(const Phase&) const = default;
  };
  // The last job that ended with all uploads done.
  struct Done {
    async::WallTime date;
    std::int64_t seconds = 0;
    std::int64_t triangles = 0;
    bool operator==(const Done&) const = default;
  };

  static constexpr auto kPauseWait = std::chrono::seconds(60);
  // Progress goes to the server at most this often.
  static constexpr auto kReportInterval = std::chrono::seconds(2);
  // A job with more photos is not computed: it would fill the disk long before it is useful.
  static constexpr std::size_t kMaxInputs = 1000;
  // The photos of one job together, on disk; later photos are left out.
  static constexpr std::uint64_t kMaxJobPhotoBytes = 4ULL * 1024 * 1024 * 1024;

  ModelService(server::APIClient& api, std::unique_ptr<core::SystemLoad> load,
               std::shared_ptr<PhotogrammetryCore::PhotogrammetryEngine> engine, core::Log& log);
  ~ModelService();
  ModelService(const ModelService&) = delete;
  ModelService& operator=(const ModelService&) = delete;

  // Starts the loop unless it runs. On a machine whose engine is not supported the phase
  // becomes unsupported and no loop runs.
  void start();
  // Stops the loop; the phase becomes off. A running job is cancelled: the engine's programs
  // end, its folder goes and its photos are given back to the server. Safe when nothing runs.
  void stop();
  bool started() const { return loop_.active(); }

  // The percent shown for a progress fraction: rounded, halves away from zero, 0 to 99; none
  // for a fraction that is no finite number.
  static std::optional<std::int64_t> percentOf(double fraction);
  // The first 8 characters of a master id (characters, not bytes), for the log.
  static std::string shortId(const std::string& masterId);
  // A millimetre figure as the log shows it: the shortest text that reads back as the same
  // value, always with a decimal point ("0.0", "2.0", "12.3").
  static std::string millimetres(double value);

  async::Published<Phase> phase;
  async::Published<std::optional<Done>> lastDone;
  // Whether the engine can run on this machine; none until the engine has answered (it is
  // asked once, when the service is made).
  async::Published<std::optional<bool>> capable;
  bool onBattery = false;  // computing goes on on battery power

  // The name the jobs are claimed under; default: the computer's name (platform).
  std::function<async::Task<std::string>()> claimName;
  // Where each job's folder is made; empty: the program's work folder.
  std::filesystem::path temporaryRoot;
  // Gives the memory a job leaves in the allocator back to the system, after every job, on a
  // worker thread; default: the platform's.
  std::function<void()> returnMemory;

 private:
  async::Task<void> askCapable();
  async::Task<void> loop();
  async::Task<void> runJob(server::FigureJob job);
  // The reason to pause now, or empty.
  std::string pauseReason();
  void progress(std::uint64_t job, const std::string& masterId, double fraction);
  // Gives a job's photos back, in a task of its own that a stop does not cut short; the event
  // is set when that is done.
  std::shared_ptr<async::Event> startRelease(std::string masterId);
  void keep(async::ScopedTask task);

  server::APIClient& api_;
  std::unique_ptr<core::SystemLoad> load_;
  std::shared_ptr<PhotogrammetryCore::PhotogrammetryEngine> engine_;
  core::Log& log_;
  std::optional<async::MonoTime> lastReport_;
  std::uint64_t jobs_ = 0;       // serial of the latest job
  std::uint64_t computing_ = 0;  // serial of the job being computed, 0 for none
  async::Event capableKnown_;
  std::vector<async::ScopedTask> background_;  // reports, releases, stopped loops ending
  async::ScopedTask capableCheck_;
  async::ScopedTask loop_;  // last: destroyed first
};

}  // namespace models3d
