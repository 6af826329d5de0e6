#pragma once

// A 3D-model job for the ray-traced scene: its photos served by the fake server, its cameras
// and figure as the server would send them.

#include <cstdint>
#include <string>

#include "models3d/PhotogrammetryRun.h"
#include "support/FakeServer.h"
#include "support/SyntheticScene.h"

namespace testsupport {

inline models3d::PhotogrammetryCore::BuildRequest sceneJob(const SyntheticScene& scene, int views,
                                                           FakeServer& server) {
  models3d::PhotogrammetryCore::BuildRequest request;
  const auto rendered = scene.render(views);
  for (std::size_t k = 0; k < rendered.size(); ++k) {
    const std::string path = "/fotos/" + std::to_string(k) + ".jpg";
    server.addFile(path, rendered[k].jpeg, "image/jpeg");
    models3d::PhotogrammetryCore::Input in;
    in.seq = static_cast<std::int64_t>(k);
    in.url = path;
    in.transform.assign(rendered[k].transform.begin(), rendered[k].transform.end());
    request.inputs.push_back(in);
  }
  for (const auto& p : scene.figure(3000)) request.figure.push_back({p[0], p[1], p[2]});
  request.figureGround = 0;
  return request;
}

}  // namespace testsupport
