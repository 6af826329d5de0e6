#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/Clock.h"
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
// and off with the render settings. Main thread only; the loop holds the service weakly.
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

  ModelService(server::APIClient& api, std::unique_ptr<core::SystemLoad> load,
               std::unique_ptr<PhotogrammetryCore::PhotogrammetryEngine> engine, core::Log& log);
  ~ModelService();
  ModelService(const ModelService&) = delete;
  ModelService& operator=(const ModelService&) = delete;

  // Starts the loop unless it runs. On a machine whose engine is not supported the phase
  // becomes unsupported and no loop runs.
  void start();
  // Stops the loop; the phase becomes off. Safe when nothing runs.
  void stop();
  bool started() const { return loop_.active(); }

  async::Published<Phase> phase;
  async::Published<std::optional<Done>> lastDone;
  bool onBattery = false;  // computing goes on on battery power

 private:
  async::Task<void> run();
  // The reason to pause now, or empty.
  std::string pauseReason();

  server::APIClient& api_;
  std::unique_ptr<core::SystemLoad> load_;
  std::unique_ptr<PhotogrammetryCore::PhotogrammetryEngine> engine_;
  core::Log& log_;
  std::shared_ptr<ModelService*> alive_;
  async::ScopedTask loop_;  // last: destroyed first
};

}  // namespace models3d
