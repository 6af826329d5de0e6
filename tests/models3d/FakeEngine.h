#pragma once

// A scripted photogrammetry engine: poses from a test's function, a small textured model
// written in the engine's frame, and a record of everything the run asked of it.

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "async/Task.h"
#include "models3d/PhotogrammetryEngine.h"

namespace fixture {

using models3d::PhotogrammetryCore::BoundingBox;
using models3d::PhotogrammetryCore::Detail;
using models3d::PhotogrammetryCore::Poses;
using models3d::PhotogrammetryCore::Sample;

class FakeEngine : public models3d::PhotogrammetryCore::PhotogrammetryEngine {
 public:
  // The poses pass: its result from the samples (default: none); or an error.
  std::function<Poses(const std::vector<Sample>&)> poses;
  std::exception_ptr posesError;
  // Extra work of the poses pass, in the session's folder (a child process, a wait …).
  std::function<async::Task<void>(std::filesystem::path folder)> posesWork;

  // What `isSupported` answers, and how often it was asked.
  bool supported = true;
  int supportQuestions = 0;

  // What the run asked.
  struct Record {
    bool sessionMade = false;
    std::vector<Sample> samples;
    std::vector<std::string> sampleBytes;  // each sample's file, read at session creation
    std::filesystem::path folder;
    unsigned folderMode = 0;
    bool modelRequested = false;
    std::optional<BoundingBox> box;
    Detail detail = Detail::reduced;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();

  async::Task<bool> isSupported() override;
  std::unique_ptr<models3d::PhotogrammetryCore::PhotogrammetrySession> makeSession(
      std::vector<Sample> samples, std::filesystem::path workFolder) override;
};

// Extra work for the poses pass: a program in the session's folder that starts two helpers of
// its own and waits for them; `group` receives its process group once it runs.
std::function<async::Task<void>(std::filesystem::path folder)> programThatWaits(
    std::shared_ptr<pid_t> group);

// Poses for the given ids: camera k of `world` carried into the engine's frame
// (session = (world − offset) / 2), identity rotation.
Poses posesFor(const std::map<int, models3d::Vec3d>& world);
// The engine frame the fake poses use: world = 2 · session + offset.
inline const models3d::Vec3d kEngineOffset{0.4, -0.1, 0.7};

}  // namespace fixture
