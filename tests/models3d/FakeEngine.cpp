/*
 * Plays a reconstruction engine with scripted results. makeSession fills the shared record, then
 * gives the session its own copies of the engine's functions, so changing those on the engine
 * afterwards doesn't reach a session already made. The poses pass runs these functions, while the
 * model pass writes a fixed mesh with its material and picture. The record is shared, so it can
 * still be read once the session is gone.
 */
#include "FakeEngine.h"

#include <string>

#include <sys/stat.h>

#include "ModelFixture.h"
#include "core/Numbers.h"
#include "platform/process/ChildProcess.h"
#include "support/TempDir.h"

namespace fixture {
namespace {

using models3d::PhotogrammetryCore::PassProgress;
namespace fs = std::filesystem;

// A flat 20 × 20 grid of textured quads, 0.2 m wide in the engine's frame, as OBJ.
std::string gridObj() {
  std::string text = "mtllib modell.mtl\nvn 0 1 0\n";
  constexpr int n = 20;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      text += "v " + core::formatNumber(0.01 * i) + " 0 " + core::formatNumber(0.01 * j) + "\n";
      text += "vt " + core::formatNumber(i / 20.0) + " " + core::formatNumber(j / 20.0) + "\n";
    }
  }
  text += "usemtl skin\n";
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // OBJ indices start at 1 and a row holds n + 1 = 21 vertices: for j = 1, i = 0 the corners
      // are 22, 23, 44 and 43, going round the quad.
      const int a = j * (n + 1) + i + 1;
      const int corners[4] = {a, a + 1, a + n + 2, a + n + 1};
      text += "f";
      for (int c : corners) text += " " + std::to_string(c) + "/" + std::to_string(c) + "/1";
      text += "\n";
    }
  }
  return text;
}

class FakeSession : public models3d::PhotogrammetryCore::PhotogrammetrySession {
 public:
  FakeSession(FakeEngine& engine, std::vector<Sample> samples, fs::path folder)
      : poses_(engine.poses),
        error_(engine.posesError),
        work_(engine.posesWork),
        record_(engine.record),
        samples_(std::move(samples)),
        folder_(std::move(folder)) {}

  async::Task<Poses> poses(PassProgress progress) override {
    progress(0.5);
    // The extra work is awaited before the error is thrown, so a test can set both; after an
    // error, progress stays at 0.5.
    if (work_) co_await work_(folder_);
    if (error_) std::rethrow_exception(error_);
    progress(1);
    co_return poses_ ? poses_(samples_) : Poses{};
  }

  async::Task<void> model(fs::path modelFile, Detail detail, std::optional<BoundingBox> box,
                          PassProgress progress) override {
    record_->modelRequested = true;
    record_->box = box;
    record_->detail = detail;
    progress(0.5);
    testsupport::writeFile(modelFile, gridObj());
    // The names chain the files together: gridObj refers to modell.mtl and its material skin,
    // which in turn refers to haut.jpg.
    testsupport::writeFile(modelFile.parent_path() / "modell.mtl",
                           "newmtl skin\nKd 1 1 1\nmap_Kd haut.jpg\n");
    auto jpeg = jpegBytes(solidImage(64, 64, 0x3080C0));
    testsupport::writeFile(modelFile.parent_path() / "haut.jpg",
                           std::string(jpeg.begin(), jpeg.end()));
    progress(1);
    co_return;
  }

 private:
  std::function<Poses(const std::vector<Sample>&)> poses_;
  std::exception_ptr error_;
  std::function<async::Task<void>(fs::path)> work_;
  std::shared_ptr<FakeEngine::Record> record_;
  std::vector<Sample> samples_;
  fs::path folder_;
};

}  // namespace

async::Task<bool> FakeEngine::isSupported() {
  ++supportQuestions;
  co_return supported;
}

std::unique_ptr<models3d::PhotogrammetryCore::PhotogrammetrySession> FakeEngine::makeSession(
    std::vector<Sample> samples, fs::path workFolder) {
  record->sessionMade = true;
  // Copied here because the samples are moved into the session at the end.
  record->samples = samples;
  record->folder = workFolder;
  struct stat info {};
  if (::stat(workFolder.c_str(), &info) == 0) record->folderMode = info.st_mode & 07777;
  for (const auto& sample : samples)
    record->sampleBytes.push_back(testsupport::readFile(sample.file));
  return std::make_unique<FakeSession>(*this, std::move(samples), std::move(workFolder));
}

std::function<async::Task<void>(fs::path folder)> programThatWaits(std::shared_ptr<pid_t> group) {
  // The coroutine reads group from the lambda object, which must therefore outlive it; the
  // session's work_ keeps it alive while poses awaits.
  return [group](fs::path folder) -> async::Task<void> {
    platform::process::Command command;
    // The shell prints its own process id through $$, and wait keeps it running as long as its two
    // sleeps.
    command.argv = {"sh", "-c", "sleep 300 & sleep 300 & echo $$; wait"};
    command.workingFolder = folder;
    auto running = platform::process::run(std::move(command), [group](std::string_view line) {
      *group = static_cast<pid_t>(std::stol(std::string(line)));
    });
    co_await std::move(running);
  };
}

Poses posesFor(const std::map<int, models3d::Vec3d>& world) {
  Poses poses;
  for (const auto& [id, w] : world) {
    // Inverts world = 2 · session + offset: a world x of 2.4 gives 0.5 · (2.4 − 0.4) = 1.
    const models3d::Vec3d s = 0.5 * (w - kEngineOffset);
    models3d::PhotogrammetryCore::Pose pose{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // The matrix is stored column by column, so the position belongs in elements 12 to 14, after
    // three identity columns.
    pose[12] = static_cast<float>(s.x);
    pose[13] = static_cast<float>(s.y);
    pose[14] = static_cast<float>(s.z);
    pose[15] = 1;
    poses[id] = pose;
  }
  return poses;
}

}  // namespace fixture
