#pragma once

// The photogrammetry engine as the 3D run sees it: a session over a job's photos that first
// estimates a camera pose per photo and then writes a textured model (OBJ + MTL + texture)
// of what the photos show, optionally only inside a box. The real engine runs external
// programs and libraries; tests use a scripted one.

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "async/Task.h"
#include "models3d/Geometry.h"

namespace models3d::PhotogrammetryCore {

// One photo handed to the engine: its sample id (the position among the job's stored photos,
// in capture order), its file and the picture size from its header.
struct Sample {
  int id = 0;
  std::filesystem::path file;
  int width = 0;
  int height = 0;
};

// A camera pose in the engine's frame: a 4 × 4 matrix in column order (rotation and scale in
// columns 0 to 2, the camera position in column 3, elements 12, 13 and 14).
using Pose = std::array<float, 16>;
// Poses by sample id; a photo the engine could not place has none.
using Poses = std::map<int, Pose>;

// An axis-aligned box in the engine's frame.
struct BoundingBox {
  Vec3f min;
  Vec3f max;
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

enum class Detail { full, reduced };

// The fraction done of the running pass, 0 to 1. Called on the main thread.
using PassProgress = std::function<void(double)>;

// One job's work with the engine. Both passes run as tasks: cancelling them stops the work
// (external programs included) before the await ends. Errors are thrown as they are.
class PhotogrammetrySession {
 public:
  virtual ~PhotogrammetrySession() = default;
  virtual async::Task<Poses> poses(PassProgress progress) = 0;
  // Writes the textured model to `modelFile` (OBJ, with its MTL and texture beside it),
  // restricted to `box` when one is given.
  virtual async::Task<void> model(std::filesystem::path modelFile, Detail detail,
                                  std::optional<BoundingBox> box, PassProgress progress) = 0;
};

class PhotogrammetryEngine {
 public:
  virtual ~PhotogrammetryEngine() = default;
  // Whether this machine can run the engine at all.
  virtual async::Task<bool> isSupported() = 0;
  // A session over `samples` (ascending ids, capture order) that keeps its working files in
  // `workFolder`, the run's own folder. May throw.
  virtual std::unique_ptr<PhotogrammetrySession> makeSession(std::vector<Sample> samples,
                                                             std::filesystem::path workFolder) = 0;
};

}  // namespace models3d::PhotogrammetryCore
