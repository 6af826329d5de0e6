#pragma once

// One 3D-model job from photos to an uploadable model: downloads the photos into a private
// temporary folder, lets the engine place a camera per photo, fits those cameras onto the
// job's, asks the engine for a textured model near the job's figure and post-processes it.
// Progress runs from 0 to 0.95; the folder is removed on every way out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "async/Task.h"
#include "models3d/Alignment.h"
#include "models3d/PhotogrammetryEngine.h"
#include "models3d/PostProcess.h"
#include "server/Figure.h"

namespace models3d::PhotogrammetryCore {

using Input = server::PhotogrammetryCoreInput;
// Loads a photo by its address; nothing when it cannot. Never throws (except Cancelled).
using PhotoLoader = std::function<async::Task<std::optional<std::string>>(std::string url)>;
// The run's progress, 0 to 0.95.
using Progress = std::function<void(double)>;

// Photos of 1000 bytes or fewer are left out.
inline constexpr std::size_t kMinPhotoBytes = 1000;
inline constexpr int kParallelDownloads = 6;
inline constexpr std::size_t kMinPhotos = 8;
inline constexpr std::size_t kMinCameraPairs = 6;
inline constexpr double kMaxAlignmentRms = 0.03;  // metres
inline constexpr std::size_t kMinFigurePointsForBox = 100;

struct BuildRequest {
  std::vector<Input> inputs;  // any order
  std::vector<Vec3f> figure;  // world frame
  std::optional<float> figureGround;
  bool full = true;
  // Where the run's own folder ("3dv2-" and a fresh UUID) is made; empty: the program's work
  // folder, which the next start empties should the program be killed during a run.
  std::filesystem::path temporaryRoot;
};

// Runs one job. Throws Failure (tooFewPhotos, noPoses, badAlignment and those of
// post-processing), file system errors, and the engine's errors, unchanged.
async::Task<Built> build(std::shared_ptr<PhotogrammetryEngine> engine, BuildRequest request,
                         PhotoLoader load, Progress progress);

// The file names of the sorted inputs: "%03d.jpg" of the seq; a seq met again gets "-2",
// "-3" … so that every input keeps a file of its own.
std::vector<std::string> photoFileNames(std::span<const Input> sorted);

// The box the model is restricted to: the figure carried into the engine's frame, widened on
// each side by a quarter of its extent plus 3 cm of world distance. None for fewer than 100
// points or when an axis has no finite coordinate.
std::optional<BoundingBox> modelBox(std::span<const Vec3f> figure, const Alignment& alignment);

// Whether the camera fit may be used: rms below 3 cm (NaN is not), a finite scale above 0,
// and job cameras that are not all in one place.
bool acceptableAlignment(const Alignment& alignment, std::span<const Vec3d> world);

}  // namespace models3d::PhotogrammetryCore
