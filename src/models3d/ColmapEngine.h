#pragma once

// The photogrammetry engine of this system: camera poses with COLMAP (CPU SIFT, one shared
// camera, matching, incremental mapping), the model from the undistorted photos with dense
// stereo (OpenCV), fusion and Poisson meshing (Open3D), a texture atlas baked from the
// photos' colours, written as OBJ + MTL + JPEG. COLMAP runs as external programs in the run's
// folder; the library work runs on bulk workers.

#include <memory>

#include "models3d/PhotogrammetryEngine.h"

namespace models3d::PhotogrammetryCore {

class ColmapEngine : public PhotogrammetryEngine {
 public:
  // True when `colmap help` names version 3 within a few seconds; asked once per process.
  async::Task<bool> isSupported() override;
  std::unique_ptr<PhotogrammetrySession> makeSession(std::vector<Sample> samples,
                                                     std::filesystem::path workFolder) override;
};

}  // namespace models3d::PhotogrammetryCore
